/*
 * Two property reads lead from the root window to the focused window and then to its process id,
 * and a step that fails ends the search with 0. Calls share one connection, and the mutex is held
 * for the whole call, so requests from different threads don't interleave on it.
 */
#include "platform/gtk/foreground.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>
#include <optional>

namespace quorvant::platform::gtk {
namespace {

// One 32-bit-format item of a window property (XGetWindowProperty gives it as a long).
std::optional<unsigned long> first_item(Display* display, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data) !=
      Success)
    return std::nullopt;
  std::optional<unsigned long> value;
  // A property that doesn't exist still returns Success, with type None and no items, so type,
  // format and count are checked before the data is read.
  if (data && actual == type && format == 32 && count == 1) value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

}  // namespace

std::uint32_t x11_foreground_process_id() {
  static std::mutex mutex;
  static Display* display = nullptr;  // opened on first use, kept for the process
  std::lock_guard lock(mutex);
  if (!display) display = XOpenDisplay(nullptr);
  if (!display) return 0;
  Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
  Atom pid = XInternAtom(display, "_NET_WM_PID", True);
  if (active == None || pid == None) return 0;
  auto window = first_item(display, DefaultRootWindow(display), active, XA_WINDOW);
  if (!window || *window == 0) return 0;
  auto process = first_item(display, static_cast<Window>(*window), pid, XA_CARDINAL);
  return process && *process <= UINT32_MAX ? static_cast<std::uint32_t>(*process) : 0;
}

}  // namespace quorvant::platform::gtk
