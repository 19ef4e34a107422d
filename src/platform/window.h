// Top-level windows of the user's session: finding one by its class and posting it a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvant::platform {

using WindowHandle = std::uintptr_t;

// The first top-level window of the class `class_name` (FindWindowW with no window name).
std::optional<WindowHandle> find_window(std::string_view class_name);

// Posts `message` to the window without waiting (PostMessageW); false when the window is gone.
bool post_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

// The process id of the foreground window as the machine root sets it ("foregroundPid" of
// machine.json; 0 for no foreground window); nothing when it is not set, and the desktop's own
// answer (Desktop::foreground_process_id) holds. Thread-safe.
std::optional<std::uint32_t> machine_foreground_process();

}  // namespace quorvant::platform
