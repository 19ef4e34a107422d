/*
 * Keeps the hardware layer's timing record behind a lock and offers a sleep on its clock that a
 * stop request cuts short.
 */
#include "hardware/timing.h"

#include <algorithm>
#include <utility>

#include "core/locked.h"

namespace quorvant::hardware {
namespace {

// Built on first use, so it is ready however early a caller needs it.
core::Locked<HwTiming>& current() {
  static core::Locked<HwTiming> timing{{}, default_hw_timing()};
  return timing;
}

}  // namespace

HwTiming default_hw_timing() { return HwTiming{}; }

HwTiming hw_timing() { return current().get(); }

void set_hw_timing(HwTiming timing) { current().set(std::move(timing)); }

bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds d) {
  constexpr std::chrono::milliseconds SLICE{100};
  // The copied pointer keeps one clock for the whole sleep, even if the timing is replaced
  // meanwhile.
  std::shared_ptr<platform::Clock> clock = hw_timing().clock;
  const platform::MonoTime end = clock->now() + d;
  // 250 ms is slept as 100, 100 and 50; rounding up keeps a remainder under 1 ms from becoming a
  // sleep of zero.
  for (platform::MonoTime now = clock->now(); now < end && !stop.stop_requested(); now = clock->now())
    clock->sleep(std::min(SLICE, std::chrono::ceil<std::chrono::milliseconds>(end - now)));
  return !stop.stop_requested();
}

}  // namespace quorvant::hardware
