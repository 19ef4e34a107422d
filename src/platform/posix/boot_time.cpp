/*
 * Derives the boot moment in whole seconds since the epoch as current time minus uptime, both read
 * through a replaceable pair of functions shared by the whole process.
 */
#include "platform/boot_time.h"

#include <time.h>

#include <chrono>

namespace quorvant::platform {
namespace {

std::uint64_t system_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t system_uptime_secs() {
  timespec ts{};
  // This clock also counts suspended time; CLOCK_MONOTONIC would omit it and put the boot too
  // late.
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec);
}

BootClock& clock_in_force() {
  static BootClock clock{system_now_secs, system_uptime_secs};
  return clock;
}

}  // namespace

std::uint64_t boot_time_secs() {
  const BootClock& c = clock_in_force();
  return c.now_secs() - c.uptime_secs();
}

void set_boot_clock(BootClock clock) {
  // An empty member falls back to the system reading, so boot_time_secs can call both unchecked.
  if (!clock.now_secs) clock.now_secs = system_now_secs;
  if (!clock.uptime_secs) clock.uptime_secs = system_uptime_secs;
  clock_in_force() = std::move(clock);
}

}  // namespace quorvant::platform
