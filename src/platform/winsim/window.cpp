// The stand-in's only window is Explorer's taskbar, "Shell_TrayWnd", present while Explorer runs.
#include "platform/window.h"

#include <cstdint>

#include "platform/machine_settings.h"
#include "platform/winsim/explorer_session.h"

namespace quorvant::platform {
namespace {

constexpr std::string_view TASKBAR_CLASS = "Shell_TrayWnd";
constexpr std::uint32_t TASKBAR_RESTART_REQUEST = 0x5B4;

}  // namespace

std::optional<WindowHandle> find_window(std::string_view class_name) {
  if (class_name != TASKBAR_CLASS) return std::nullopt;
  ExplorerSession s = explorer_session();
  if (!s.running) return std::nullopt;
  // The handle comes from the process id alone: 0x1234 gives 0x12340. post_message repeats this
  // shift, so change both together.
  return static_cast<WindowHandle>(s.pid) << 4;  // one taskbar per Explorer process
}

bool post_message(WindowHandle window, std::uint32_t message, std::uintptr_t, std::intptr_t) {
  ExplorerSession s = explorer_session();
  // The session is read afresh, so a handle found before Explorer restarted under another id is
  // refused.
  if (!s.running || (static_cast<WindowHandle>(s.pid) << 4) != window) return false;
  if (message == TASKBAR_RESTART_REQUEST && s.exits_on_taskbar_message) end_explorer();
  // Other messages count as posted and change nothing, as does the restart request when the
  // session doesn't exit on it.
  return true;
}

std::optional<std::uint32_t> machine_foreground_process() {
  return machine_settings()->foreground_pid;
}

}  // namespace quorvant::platform
