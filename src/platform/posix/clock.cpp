/*
 * Measures elapsed time and deadlines on the steady clock, so setting the wall clock neither
 * shortens nor stretches them.
 */
#include "platform/clock.h"

#include <algorithm>
#include <thread>

namespace quorvant::platform {
namespace {

class SystemClock final : public Clock {
 public:
  MonoTime now() override { return monotonic_now(); }
  void sleep(std::chrono::milliseconds d) override {
    // Zero and negative durations return at once.
    if (d > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(d);
  }
};

}  // namespace

MonoTime monotonic_now() { return std::chrono::steady_clock::now(); }

std::uint64_t ms_since(MonoTime start) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now() - start).count();
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

Deadline::Deadline(std::chrono::milliseconds from_now) : end_(monotonic_now() + from_now) {}

std::chrono::milliseconds Deadline::left() const {
  // The cast drops fractions: with 0.4 ms to go this gives 0 while passed() is still false, so a
  // zero here does not prove that the deadline is over.
  auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - monotonic_now());
  return std::max(rest, std::chrono::milliseconds::zero());
}

bool Deadline::passed() const { return monotonic_now() >= end_; }

}  // namespace quorvant::platform
