/*
 * Keeps a time that advance moves, and blocks sleepers until it reaches their end.
 */
#include "platform/clock.h"

namespace quorvant::platform {

MonoTime ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  MonoTime end = now_ + d;
  // The condition is tested before waiting, so a zero sleep returns at once.
  moved_.wait(lock, [&] { return now_ >= end; });
}

void ManualClock::advance(std::chrono::steady_clock::duration d) {
  {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  moved_.notify_all();
}

}  // namespace quorvant::platform
