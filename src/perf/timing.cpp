/*
 * Keeps one replaceable clock for the process; elapsed time is measured on the clock passed in,
 * which must be the one `start` was read from.
 */
#include "perf/timing.h"

#include <utility>

#include "core/locked.h"

namespace quorvant::perf {
namespace {

core::Locked<std::shared_ptr<platform::Clock>>& clock_slot() {
  static core::Locked<std::shared_ptr<platform::Clock>> clock{{}, platform::system_clock()};
  return clock;
}

}  // namespace

std::shared_ptr<platform::Clock> perf_clock() { return clock_slot().get(); }

void set_perf_clock(std::shared_ptr<platform::Clock> clock) { clock_slot().set(std::move(clock)); }

std::uint64_t whole_seconds_since(platform::Clock& clock, platform::MonoTime start) {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
  // The cast cuts 59.9 s to 59; a negative count would wrap to a huge unsigned one.
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

double seconds_since(platform::Clock& clock, platform::MonoTime start) {
  // Not clamped: negative for a start later than now.
  return std::chrono::duration<double>(clock.now() - start).count();
}

}  // namespace quorvant::perf
