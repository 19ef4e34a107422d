// When the machine last booted, as the wall clock minus the time the system has been up
// (GetTickCount64 on Windows, CLOCK_BOOTTIME here, which counts suspended time as Windows does).
#pragma once

#include <cstdint>
#include <functional>

namespace quorvant::platform {

// Whole seconds since 1970-01-01 UTC minus whole seconds of uptime. Thread-safe.
std::uint64_t boot_time_secs();

// The two readings boot_time_secs takes, each in whole seconds.
struct BootClock {
  std::function<std::uint64_t()> now_secs;
  std::function<std::uint64_t()> uptime_secs;
};

// Replaces the readings (tests); an empty clock restores the system's. Not while another thread
// reads the boot time.
void set_boot_clock(BootClock clock);

}  // namespace quorvant::platform
