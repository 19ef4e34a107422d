/*
 * Connects the window framework's events to the shell and the other subsystems. Setup services and
 * exit steps arrive as functions through the constructor, so a caller can replace them. Two shell
 * flags carry state between handlers: on_ready loads KEEP_IN_TRAY, the tray's "quit" sets
 * QUITTING, and on_close_requested reads both to choose between hiding and closing. Page calls go
 * out through the command dispatcher and come back through the page's reply.
 */
#include "app/desktop_app.h"

#include <memory>

#include "app/app_context.h"
#include "core/json.h"
#include "hardware/oc_guard.h"
#include "hardware/shutdown.h"
#include "perf/fps.h"
#include "remote/host_mode.h"
#include "remote/service.h"
#include "shell/background.h"
#include "shell/command.h"
#include "shell/edition.h"
#include "shell/product.h"
#include "shell/tray_settings.h"

namespace quorvant::app {

// The list is positional and must follow the field order of ExitSteps; the stop_hw_helper slot
// receives the whole hardware shutdown.
ExitSteps default_exit_steps() {
  // The hardware layer's step hands the fans back to automatic (the board's through the companion,
  // whose input it closes first) before it ends the companion; maintenance mode's waits a bounded
  // time for its record to be withdrawn.
  return {perf::fps_shutdown, hardware::shutdown_hardware, [] { remote::host_stop_for_exit(); },
          remote::client_disconnect_at_exit};
}

// The lambdas postpone their lookups, so the edition and the hotkey are read when on_ready runs,
// not when this record is built.
SetupServices default_setup_services() {
  return {.portable = [] { return shell::find_installed_copy().portable; },
          .oc_guard_check = hardware::oc_guard_check,
          .set_fps_app = perf::set_fps_app,
          .fps_hotkey = [] { return perf::load_fps_config().hotkey; },
          .hotkey_thread = perf::hotkey_thread};
}

DesktopApp::DesktopApp(platform::TrayOptions tray, SetupServices setup, ExitSteps exit)
    : tray_(std::move(tray)), setup_(std::move(setup)), exit_(std::move(exit)) {}

std::expected<void, std::string> DesktopApp::on_ready(platform::Desktop& desktop) {
  if (desktop.has_window(MAIN_WINDOW)) desktop.set_title(MAIN_WINDOW, shell::PRODUCT_NAME);
  // The check is copied into the thread's function, so the thread does not depend on this object's
  // lifetime.
  if (!setup_.portable())
    shell::start_background("oc-guard", [check = setup_.oc_guard_check](std::stop_token) { check(); });
  setup_.set_fps_app(desktop);
  setup_.hotkey_thread(setup_.fps_hotkey());
  shell::KEEP_IN_TRAY.exchange(shell::read_keep_in_tray());
  // The tray comes last, and its failure becomes the result of the whole setup.
  return desktop.create_tray(tray_);
}

bool DesktopApp::on_close_requested(platform::Desktop& desktop, std::string_view label) {
  // Returning false lets the close go ahead; true means the window was hidden instead.
  if (label != MAIN_WINDOW || !shell::KEEP_IN_TRAY.load() || shell::QUITTING.load()) return false;
  desktop.hide(label);
  return true;
}

void DesktopApp::on_invoke(platform::Desktop&, std::string name, std::string args_json, platform::PageReply reply) {
  // Both the result callback and the unknown-name branch below need the reply, so they share one
  // object; moving it into the callback would leave the branch nothing to call.
  auto shared = std::make_shared<platform::PageReply>(std::move(reply));
  bool known = shell::dispatch_command(name, shell::Payload::text(std::move(args_json)),
                                       [shared](shell::CommandResult result) {
                                         if (result) {
                                           (*shared)(true, core::to_compact(*result));
                                         } else {
                                           (*shared)(false, result.error());
                                         }
                                       });
  if (!known) (*shared)(false, "Command " + name + " not found");
}

void DesktopApp::on_tray_menu(platform::Desktop& desktop, std::string_view id) {
  if (id == "open") {
    show_main_window(desktop);
  } else if (id == "quit") {
    // Set before exit, so that a close request arriving during the shutdown is not turned into
    // hiding the window.
    shell::QUITTING.exchange(true);
    desktop.exit(0);
  }
}

void DesktopApp::on_tray_icon(platform::Desktop& desktop, const platform::TrayIconEvent& event) {
  using Event = platform::TrayIconEvent;
  // A click has a press and a release; reacting to the release alone shows the window once per
  // click.
  if (event.kind == Event::Kind::click && event.button == Event::Button::left && event.state == Event::State::up)
    show_main_window(desktop);
}

// Each step is called without a test for emptiness, and an empty std::function throws, so a custom
// ExitSteps must fill all four.
void DesktopApp::on_exit(platform::Desktop&) {
  exit_.fps_shutdown();
  exit_.stop_hw_helper();
  exit_.host_stop();
  exit_.client_disconnect();
}

void show_main_window(platform::Desktop& desktop) {
  if (!desktop.has_window(MAIN_WINDOW)) return;
  // A window hidden by on_close_requested has to be visible again before it can take the focus.
  desktop.show(MAIN_WINDOW);
  desktop.unminimize(MAIN_WINDOW);
  desktop.focus(MAIN_WINDOW);
}

}  // namespace quorvant::app
