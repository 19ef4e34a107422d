// Threads that std::thread cannot make: a named thread with a stack of a chosen size.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace quorvant::platform {

// Runs `job` on a new thread named `name` (up to 15 bytes) with a stack of `stack_bytes` and
// waits for it. Error: the system's text when the thread cannot be created (nothing ran).
std::expected<void, std::string> run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                                          std::function<void()> job);

// Names the calling thread `name` (cut to 15 bytes), as debuggers and the system show it.
void name_current_thread(const std::string& name);

}  // namespace quorvant::platform
