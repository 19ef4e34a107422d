// The desktop window framework: borderless web-view windows whose pages come from an asset
// table and talk to the back end through a command bridge, events pushed to every page, a tray
// icon with a menu, and the main loop. One implementation per platform (gtk/ here).
//
// The page sees one object, `window.quorvant`, installed before any page script runs:
//   invoke(name, args) -> Promise of the command's JSON result, rejected with the error text;
//   listen(name, handler) -> a function that stops listening; handler gets the JSON payload;
//   window(op, arg) -> "close", "minimize", "startDragging", "toggleMaximize", "setTheme".
// JSON crosses the bridge as text both ways.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkey.h"

namespace quorvant::platform {

// One file of the pages.
struct PageAsset {
  std::string_view mime;
  std::span<const unsigned char> bytes;
};
// The asset at `path` ("index.html", "js/main.js"), or nothing.
using AssetLookup = std::function<std::optional<PageAsset>(std::string_view path)>;

struct WindowOptions {
  std::string label;  // "main"
  std::string page;   // the asset the window opens
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool decorations = true;  // off: the page draws its own title bar
  bool transparent = false;
  bool shadow = true;
  bool resizable = true;
  bool always_on_top = false;
  bool focused = true;  // takes the focus when shown the first time
  bool visible = true;  // shown when created
};

// The primary monitor: its position and whole size (not the work area) in physical pixels, and
// its scale factor.
struct MonitorInfo {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

// Extended window styles, in Windows terms (GWL_EXSTYLE).
inline constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008;
inline constexpr std::uint32_t WS_EX_TRANSPARENT = 0x00000020;
inline constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr std::uint32_t WS_EX_LAYERED = 0x00080000;
inline constexpr std::uint32_t WS_EX_NOACTIVATE = 0x08000000;

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> menu;
  bool menu_on_left_click = false;
};

// A mouse event on the tray icon, where the desktop reports one.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { up, down };
  Kind kind;
  Button button;
  State state;
};

struct DesktopConfig {
  std::string app_id;  // "dev.tirmoss.quorvant"
  std::string app_name;
  std::vector<WindowOptions> windows;  // created before on_ready
  AssetLookup assets;
  std::span<const unsigned char> icon;  // the default window icon (SVG or PNG), may be empty
  std::string content_security_policy;  // sent with every page asset
  std::string storage_dir;  // where the pages' own storage lives (a host folder); empty: the framework's default
  // Scripts run in every page after it loaded, with the bridge in place (empty in the product).
  std::vector<std::string> page_scripts;
};

// What a page's command call gets back: (true, result JSON) or (false, error text).
using PageReply = std::move_only_function<void(bool ok, std::string text)>;

// The running desktop. Every member runs on the main thread, except post().
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Window operations by label; an unknown label does nothing. Failures are ignored.
  virtual bool has_window(std::string_view label) const = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void set_title(std::string_view label, std::string_view title) = 0;
  virtual bool is_visible(std::string_view label) const = 0;

  // Creates the tray icon; the error is the framework's text.
  virtual std::expected<void, std::string> create_tray(const TrayOptions& options) = 0;

  // Delivers event `name` with its JSON payload text to every page.
  virtual void send_event(std::string_view name, std::string_view payload_json) = 0;

  // Saves what window `label` shows as a PNG file; `done` gets the error text or nothing.
  virtual void save_snapshot(std::string_view label, std::string path,
                             std::move_only_function<void(std::optional<std::string> error)> done) = 0;

  // Asks the application to exit with `code`: on_exit runs, then the main loop ends.
  virtual void exit(int code) = 0;

  // Runs `job` on the main thread, after what was posted before it. Any thread.
  virtual void post(std::move_only_function<void()> job) = 0;

  // Windows made at run time and their native side, by label (main thread; see run_on_main).
  // A desktop without windows refuses them.
  // Creates a window; error: the framework's text (also for a label in use).
  virtual std::expected<void, std::string> create_window(const WindowOptions&) {
    return std::unexpected(std::string("окна недоступны"));
  }
  // The window's extended styles (GetWindowLongPtrW); error: no such window's native handle.
  virtual std::expected<std::uint32_t, std::string> window_ex_style(std::string_view) {
    return std::unexpected(std::string("окна недоступны"));
  }
  // Sets them (SetWindowLongPtrW): NOACTIVATE never takes the focus, TOOLWINDOW has no taskbar or
  // pager entry, TRANSPARENT lets clicks through, TOPMOST stays above. Failures are ignored.
  virtual void set_window_ex_style(std::string_view, std::uint32_t) {}
  // SetLayeredWindowAttributes(0, alpha, LWA_ALPHA).
  virtual void set_layered_alpha(std::string_view, std::uint8_t) {}
  // The framework's "ignore cursor events".
  virtual void set_ignore_cursor_events(std::string_view, bool) {}
  // ShowWindow(SW_SHOWNOACTIVATE) and SetWindowPos(HWND_TOPMOST, no move, no size, no activation).
  virtual void show_no_activate(std::string_view) {}
  // The primary monitor as seen from the window; nothing when there is none; error: the
  // framework's text.
  virtual std::expected<std::optional<MonitorInfo>, std::string> primary_monitor(std::string_view) {
    return std::unexpected(std::string("окна недоступны"));
  }
  // Size and position in physical pixels; failures are ignored.
  virtual void set_physical_size(std::string_view, std::uint32_t, std::uint32_t) {}
  virtual void set_physical_position(std::string_view, std::int32_t, std::int32_t) {}
  // A message queue for system-wide hotkeys, for the thread that will register on it; nothing
  // when the desktop has no hotkeys (no display). Any thread.
  virtual std::unique_ptr<HotkeyQueue> create_hotkey_queue() { return nullptr; }
  // Runs `job` on the main thread and returns once it has run; on the main thread itself at once.
  // Any thread.
  virtual void run_on_main(std::move_only_function<void()> job) { job(); }

  // The process id of the window that has the focus (GetForegroundWindow and
  // GetWindowThreadProcessId): on X11 the window manager's _NET_ACTIVE_WINDOW and its _NET_WM_PID.
  // 0 when there is none or the desktop cannot tell. Any thread.
  virtual std::uint32_t foreground_process_id() const { return 0; }
};

// The application's side; the framework calls it on the main thread.
class DesktopEvents {
 public:
  virtual ~DesktopEvents() = default;
  // Once, when the loop is ready and the windows exist. An error ends the process.
  virtual std::expected<void, std::string> on_ready(Desktop& desktop) = 0;
  // A close request on window `label`: true keeps the window open.
  virtual bool on_close_requested(Desktop& desktop, std::string_view label) = 0;
  // A page's command call; `reply` must be called once, on the main thread.
  virtual void on_invoke(Desktop& desktop, std::string name, std::string args_json, PageReply reply) = 0;
  // A tray menu item was chosen.
  virtual void on_tray_menu(Desktop& desktop, std::string_view id) = 0;
  // A mouse event on the tray icon (not every desktop reports them).
  virtual void on_tray_icon(Desktop& desktop, const TrayIconEvent& event) = 0;
  // The application is exiting; the loop ends when this returns.
  virtual void on_exit(Desktop& desktop) = 0;
  // A message of a test page script (window.quorvantTest.report(text)).
  virtual void on_test_report(Desktop&, std::string_view) {}
};

// Opens the display, creates the windows and runs the main loop until exit(code); returns the
// code. Error: the display cannot be opened, or this build has no window framework.
std::expected<int, std::string> run_desktop(const DesktopConfig& config, DesktopEvents& events);

}  // namespace quorvant::platform
