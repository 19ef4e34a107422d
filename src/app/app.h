// The program's spine: command-line mode first, else the desktop application.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/desktop_app.h"

namespace quorvant::app {

// Runs the program and ends the process with its exit code: the command-line mode's when a mode
// option is given, else the desktop application's.
[[noreturn]] void run_app();

// How the desktop application starts; the defaults are the product's.
struct DesktopStart {
  std::function<std::expected<AppContext, std::string>()> create_context = [] {
    return create_app_context(ui_assets());
  };
  SetupServices setup = default_setup_services();
  ExitSteps exit_steps = default_exit_steps();
  // Test pages only: scripts run in every page, and what they report through window.quorvantTest.
  std::vector<std::string> page_scripts;
  std::function<void(platform::Desktop&, DesktopApp&, std::string_view)> on_test_report;
};

// Builds the application context on a thread with an 8 MiB stack, then runs the window event
// loop until the application exits, and returns its exit code: 101 when the context cannot be
// created, the framework cannot start or setup fails.
int run_desktop_app(const DesktopStart& start);

}  // namespace quorvant::app
