// Monotonic time and sleeping, read through one seam so that tests can move time instead of
// waiting for it. Subsystems keep a shared Clock in their timing settings; the real one is
// system_clock().
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quorvant::platform {

using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // The current monotonic time. Called from several threads at once.
  virtual MonoTime now() = 0;
  // Returns once `d` has passed on this clock (at once when `d` is not positive).
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

// The system's steady clock and real sleeps. One shared instance.
std::shared_ptr<Clock> system_clock();

// The system's monotonic time, read without a clock object: for limits on waits on the system
// itself and for timing that no test replaces.
MonoTime monotonic_now();

// Whole milliseconds from `start` to monotonic_now(); 0 for a start still ahead.
std::uint64_t ms_since(MonoTime start);

// A limit for a wait on the system itself (a pipe, a process, a lock): such waits run on real
// time whatever clock a subsystem's settings hold, so this reads monotonic_now().
class Deadline {
 public:
  // `from_now` after now; a negative one has passed already.
  explicit Deadline(std::chrono::milliseconds from_now);
  // Whole milliseconds left, never below zero.
  std::chrono::milliseconds left() const;
  // Whether the limit is reached.
  bool passed() const;
  // The limit's instant on the system clock, for waits that take one.
  MonoTime at() const { return end_; }

 private:
  MonoTime end_;
};

// Time that moves only when advance() moves it (tests). sleep() waits until time has been moved
// past its end by another thread. Thread-safe.
class ManualClock : public Clock {
 public:
  // Starts at `start`: an hour past the epoch by default, so that an earlier instant exists.
  explicit ManualClock(MonoTime start = MonoTime{} + std::chrono::hours(1)) : now_(start) {}
  MonoTime now() override;
  void sleep(std::chrono::milliseconds d) override;
  // Moves time on by `d` and wakes the sleeps that have ended.
  void advance(std::chrono::steady_clock::duration d);

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  MonoTime now_;
};

}  // namespace quorvant::platform
