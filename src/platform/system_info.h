// What the system says about the machine it runs on: processors, processor times and memory.
// On Linux the times and memory come from /proc; the machine root's setting "procRoot" points
// them at a fixture folder (with its own "stat" and "meminfo") instead.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvant::platform {

// The logical processors this process may run on (GetSystemInfo's count): its affinity set,
// else the online count; 0 when the system cannot tell. Thread-safe.
unsigned logical_processor_count();

// Processor times summed over every processor since boot, in 100-ns units (GetSystemTimes).
// `kernel` includes `idle`.
struct SystemTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

// Physical memory in bytes (GlobalMemoryStatusEx).
struct MemoryStatus {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

// The machine's processor times now. Error: the system's text of the failed read, or the
// message for a reading in an unknown form. Thread-safe.
std::expected<SystemTimes, std::string> system_times();

// The machine's memory now. Errors as system_times. Thread-safe.
std::expected<MemoryStatus, std::string> memory_status();

// The number of processes running now (what Get-Process lists). Error: the system's text.
// Thread-safe.
std::expected<std::uint64_t, std::string> process_count();

// The aggregate "cpu" line of a /proc/stat text in 100-ns units, with `ticks_per_second` clock
// ticks per second: user = user + nice (guest time is inside it already), idle = idle + iowait,
// kernel = system + irq + softirq + steal + idle. Error: the message for a text without it.
std::expected<SystemTimes, std::string> parse_proc_stat(std::string_view text, std::uint64_t ticks_per_second);

// MemTotal and MemAvailable of a /proc/meminfo text, in bytes. Error: the message for a
// missing or malformed line.
std::expected<MemoryStatus, std::string> parse_proc_meminfo(std::string_view text);

}  // namespace quorvant::platform
