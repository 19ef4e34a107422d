// The clock of the performance layer's timed loops (the benchmark's stages, the disk test's
// random phases, the stress test's monitor, the frame-rate ticker), so that tests can script time
// instead of waiting for it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock.h"

namespace quorvant::perf {

// The clock in force: the system clock unless a test put another. Thread-safe.
std::shared_ptr<platform::Clock> perf_clock();

// Puts `clock` in force (tests). Thread-safe; loops already running keep the clock they took.
void set_perf_clock(std::shared_ptr<platform::Clock> clock);

// Whole seconds from `start` to now on `clock`; 0 for a start later than now.
std::uint64_t whole_seconds_since(platform::Clock& clock, platform::MonoTime start);

// Seconds from `start` to now on `clock`, with their fraction.
double seconds_since(platform::Clock& clock, platform::MonoTime start);

}  // namespace quorvant::perf
