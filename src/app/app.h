// The program's spine: command-line mode first, else the desktop application.
#pragma once

namespace quorvant::app {

// Runs the program with its arguments and returns the process exit code.
int run_app(int argc, char** argv);

}  // namespace quorvant::app
