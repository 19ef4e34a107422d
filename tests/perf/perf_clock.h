// Scripted time for the performance layer's timed loops: tests replace perf_timing() with one of
// these for their own length and restore the real clock after.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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

// Time that moves only when a loop sleeps, and a loop that sleeps only when the test lets it:
// each sleep waits for a permit, then moves the clock by its length.
class ManualTime {
 public:
  ManualTime() : state_(std::make_shared<State>()) {}
  PerfTiming timing() const {
    auto state = state_;
    auto origin = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    PerfTiming t;
    t.now = [state, origin] { return origin + std::chrono::milliseconds(state->offset_ms.load()); };
    t.sleep = [state](std::chrono::milliseconds d) {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return state->permits > 0; });
      --state->permits;
      state->offset_ms += d.count();
    };
    return t;
  }
  // Lets `sleeps` more sleeps pass.
  void allow(std::size_t sleeps) {
    {
      std::lock_guard lock(state_->mutex);
      state_->permits += sleeps;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t permits = 0;
    std::atomic<std::int64_t> offset_ms{0};
  };
  std::shared_ptr<State> state_;
};

}  // namespace quorvant::perf
