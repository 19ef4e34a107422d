// Scripted time for the performance layer's timed loops: tests put one of these clocks in force
// for their own length and restore the system clock after.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "perf/timing.h"
#include "platform/clock.h"

namespace quorvant::perf {

inline const platform::MonoTime SCRIPT_ORIGIN = platform::MonoTime{} + std::chrono::hours(1);

// Each reading is `step` later than the one before, whichever thread reads; sleeps are real.
class SteppingClock : public platform::Clock {
 public:
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  platform::MonoTime now() override { return SCRIPT_ORIGIN + step_ * calls_.fetch_add(1); }
  void sleep(std::chrono::milliseconds d) override { platform::system_clock()->sleep(d); }

 private:
  std::chrono::milliseconds step_;
  std::atomic<std::int64_t> calls_{0};
};

// Each reading is `drift` later than the one before, as a real clock moves between two looks at
// it, and each sleep moves time by its length at once (no real wait).
class DriftingClock : public platform::Clock {
 public:
  explicit DriftingClock(std::chrono::microseconds drift) : drift_(drift) {}
  platform::MonoTime now() override { return SCRIPT_ORIGIN + std::chrono::microseconds(elapsed_us_ += drift_.count()); }
  void sleep(std::chrono::milliseconds d) override {
    if (d.count() > 0) elapsed_us_ += std::chrono::microseconds(d).count();
  }

 private:
  std::chrono::microseconds drift_;
  std::atomic<std::int64_t> elapsed_us_{0};
};

// The readings given, in milliseconds after an origin, one per call; the last one repeats.
// Sleeps are real.
class ScriptedClock : public platform::Clock {
 public:
  explicit ScriptedClock(std::vector<std::int64_t> readings_ms) : readings_(std::move(readings_ms)) {}
  platform::MonoTime now() override {
    std::lock_guard lock(mutex_);
    std::size_t at = std::min(next_, readings_.size() - 1);
    ++next_;
    return SCRIPT_ORIGIN + std::chrono::milliseconds(readings_[at]);
  }
  void sleep(std::chrono::milliseconds d) override { platform::system_clock()->sleep(d); }

 private:
  std::mutex mutex_;
  std::vector<std::int64_t> readings_;
  std::size_t next_ = 0;
};

inline std::shared_ptr<platform::Clock> stepping_clock(std::chrono::milliseconds step) {
  return std::make_shared<SteppingClock>(step);
}

inline std::shared_ptr<platform::Clock> scripted_clock(std::vector<std::int64_t> readings_ms) {
  return std::make_shared<ScriptedClock>(std::move(readings_ms));
}

// Puts `clock` in force for the life of the object.
class ScopedPerfClock {
 public:
  explicit ScopedPerfClock(std::shared_ptr<platform::Clock> clock) { set_perf_clock(std::move(clock)); }
  ~ScopedPerfClock() { set_perf_clock(platform::system_clock()); }
  ScopedPerfClock(const ScopedPerfClock&) = delete;
  ScopedPerfClock& operator=(const ScopedPerfClock&) = delete;
};

// Time that moves only when a loop sleeps, and a loop that sleeps only when the test lets it:
// each sleep waits for a permit, then moves the clock by its length.
class ManualTime {
 public:
  std::shared_ptr<platform::Clock> clock() const { return clock_; }
  // Lets `sleeps` more sleeps pass.
  void allow(std::size_t sleeps) { clock_->allow(sleeps); }

 private:
  class PermittedClock : public platform::ManualClock {
   public:
    void sleep(std::chrono::milliseconds d) override {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return permits_ > 0; });
        --permits_;
      }
      advance(d);
    }
    void allow(std::size_t sleeps) {
      {
        std::lock_guard lock(mutex_);
        permits_ += sleeps;
      }
      changed_.notify_all();
    }

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t permits_ = 0;
  };
  std::shared_ptr<PermittedClock> clock_ = std::make_shared<PermittedClock>();
};

}  // namespace quorvant::perf
