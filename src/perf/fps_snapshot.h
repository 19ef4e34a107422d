// One frame-rate snapshot from the live state and the machine's readings, and the ticker that
// sends one every 500 ms while the monitor runs.
#pragma once

#include <cstdint>

#include "perf/fps_figures.h"

namespace quorvant::perf {

// The figures of this moment: the frame figures from the windows (none while stopped), the
// processor load since the previous snapshot (the first one waits 200 ms for it, holding the
// load's lock), the companion's or the fallback temperatures, the first NVIDIA card, memory,
// the open recording, the overlay flag and PresentMon's status ("off" while stopped). Never
// fails. Thread-safe.
FpsTick fps_snapshot();

// The ticker of start `start`: until the monitor stops or a newer start exists, a snapshot, its
// row in the open recording, "fps-tick" once the application handle is set, then a 500 ms pause
// (perf_clock()).
void fps_ticker(std::uint64_t start);

// For tests: forgets the previous processor-time reading.
void forget_cpu_times_sample();

}  // namespace quorvant::perf
