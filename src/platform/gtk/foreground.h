// The focused window's process on X11, read over a connection of its own so that any thread may
// ask while GTK owns the main loop's connection.
#pragma once

#include <cstdint>

namespace quorvant::platform::gtk {

// _NET_WM_PID of the root window's _NET_ACTIVE_WINDOW; 0 without a display, an active window or
// its process id. Thread-safe.
std::uint32_t x11_foreground_process_id();

}  // namespace quorvant::platform::gtk
