// The process heap: memory a burst of work freed goes back to the system (as _heapmin does),
// instead of staying with the process as its peak.
#pragma once

namespace quorvant::platform {

// Returns the free parts of the heap to the system. May take some milliseconds on a large heap;
// call it off latency-critical threads. Thread-safe.
void give_free_memory_back();

}  // namespace quorvant::platform
