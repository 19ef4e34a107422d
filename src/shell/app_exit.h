// The application's regular exit path, reachable from commands that end the program.
#pragma once

#include <functional>

namespace quorvant::shell {

// Installed by the desktop shell: runs the exit callback and ends the event loop with `code`.
void set_app_exit_handler(std::function<void(int code)> handler);

// Asks the application to exit with `code` through the installed handler (without one,
// nothing happens: command-line and test processes have no window to close).
void request_app_exit(int code);

}  // namespace quorvant::shell
