// System-wide hotkeys on X11: key grabs on the root window over a connection of the registering
// thread's own, with an eventfd standing in for WM_QUIT.
#pragma once

#include <memory>

#include "platform/hotkey.h"

namespace quorvant::platform::gtk {

// A queue on its own display connection; nothing without a display. Any thread.
std::unique_ptr<HotkeyQueue> create_x11_hotkey_queue();

}  // namespace quorvant::platform::gtk
