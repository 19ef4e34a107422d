// Scripted time for the performance layer's timed loops: tests replace perf_timing() with one of
// these for their own length and restore the real clock after.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "perf/timing.h"

namespace quorvant::perf {

// Each reading is `step` later than the one before, whichever thread reads.
inline PerfClock stepping_clock(std::chrono::milliseconds step) {
  auto calls = std::make_shared<std::atomic<std::int64_t>>(0);
  auto origin = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  return [calls, origin, step] { return origin + step * calls->fetch_add(1); };
}

// The readings given, in milliseconds after an origin, one per call; the last one repeats.
inline PerfClock scripted_clock(std::vector<std::int64_t> readings_ms) {
  struct Script {
    std::mutex mutex;
    std::vector<std::int64_t> readings;
    std::size_t next = 0;
  };
  auto script = std::make_shared<Script>();
  script->readings = std::move(readings_ms);
  auto origin = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  return [script, origin] {
    std::lock_guard lock(script->mutex);
    std::size_t at = std::min(script->next, script->readings.size() - 1);
    ++script->next;
    return origin + std::chrono::milliseconds(script->readings[at]);
  };
}

// Puts `clock` in force (real sleeps) for the life of the object.
class ScopedPerfClock {
 public:
  explicit ScopedPerfClock(PerfClock clock) {
    PerfTiming timing = default_perf_timing();
    timing.now = std::move(clock);
    set_perf_timing(std::move(timing));
  }
  ~ScopedPerfClock() { set_perf_timing(default_perf_timing()); }
  ScopedPerfClock(const ScopedPerfClock&) = delete;
  ScopedPerfClock& operator=(const ScopedPerfClock&) = delete;
};

}  // namespace quorvant::perf
