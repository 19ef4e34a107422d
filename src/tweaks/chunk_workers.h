// Resident helper threads for work split into chunks (the status checks): a call runs its chunks
// on the calling thread and on helpers that are already running, instead of starting threads.
#pragma once

#include <cstddef>
#include <functional>

namespace quorvant::tweaks {

// Calls body(i) once for every i in [0, count), on the calling thread and up to seven helpers,
// and returns when every call has returned. The helpers are started through the background-work
// owner at first use and again after it stopped them; without them the caller does every chunk.
// `body` must not throw. Thread-safe; calls from several threads share the helpers.
void run_chunks(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace quorvant::tweaks
