// Time as the performance layer sees it. Every timed loop here (the benchmark's stages, the disk
// test's random phases, the stress test's monitor, the frame-rate ticker) reads its clock and
// sleeps through this one place, so that tests can script time instead of waiting for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace quorvant::perf {

using PerfClock = std::function<std::chrono::steady_clock::time_point()>;

struct PerfTiming {
  PerfClock now;  // monotonic; called from several threads at once
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The real monotonic clock and real sleeps.
PerfTiming default_perf_timing();

// The timing in force (a copy). Thread-safe.
PerfTiming perf_timing();

// Replaces the timing (tests). Thread-safe; loops already running keep the copy they took.
void set_perf_timing(PerfTiming timing);

// Whole seconds from `start` to now on `clock`.
std::uint64_t whole_seconds_since(const PerfClock& clock, std::chrono::steady_clock::time_point start);

// Seconds from `start` to now on `clock`, with their fraction.
double seconds_since(const PerfClock& clock, std::chrono::steady_clock::time_point start);

}  // namespace quorvant::perf
