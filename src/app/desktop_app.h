// The desktop application's handlers: setup, keep-in-tray on close, the tray menu and icon, the
// page's command calls, and the exit callback that stops the other subsystems' services.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace quorvant::app {

// The exit callback's steps, run in this order; the defaults are the owning subsystems' own.
struct ExitSteps {
  std::function<void()> fps_shutdown;
  std::function<void()> stop_hw_helper;
  std::function<void()> host_stop;
  std::function<void()> client_disconnect;
};
ExitSteps default_exit_steps();

// What setup starts in other subsystems; the defaults are theirs.
struct SetupServices {
  std::function<bool()> portable;  // the edition facts
  std::function<void()> oc_guard_check;
  std::function<void(platform::Desktop&)> set_fps_app;
  std::function<std::string()> fps_hotkey;  // the frame-rate settings' hotkey
  std::function<void(const std::string&)> hotkey_thread;
};
SetupServices default_setup_services();

class DesktopApp : public platform::DesktopEvents {
 public:
  DesktopApp(platform::TrayOptions tray, SetupServices setup, ExitSteps exit);

  // setup_app: title, start-up guard (installed edition), frame-rate monitor, keep-in-tray, tray.
  std::expected<void, std::string> on_ready(platform::Desktop& desktop) override;
  // A close request on "main" with keep-in-tray on and "quit" not chosen hides the window.
  bool on_close_requested(platform::Desktop& desktop, std::string_view label) override;
  // Hands the call to the dispatcher; an unknown name is refused with "Command <name> not found".
  void on_invoke(platform::Desktop& desktop, std::string name, std::string args_json,
                 platform::PageReply reply) override;
  // "open" shows the main window; "quit" ends the application with code 0.
  void on_tray_menu(platform::Desktop& desktop, std::string_view id) override;
  // The release of a left click shows the main window; everything else is ignored.
  void on_tray_icon(platform::Desktop& desktop, const platform::TrayIconEvent& event) override;
  // The exit callback: the four steps in order.
  void on_exit(platform::Desktop& desktop) override;

 private:
  platform::TrayOptions tray_;
  SetupServices setup_;
  ExitSteps exit_;
};

// Shows, un-minimises and focuses the main window, when it exists.
void show_main_window(platform::Desktop& desktop);

}  // namespace quorvant::app
