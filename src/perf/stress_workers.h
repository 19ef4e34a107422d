// The stress test's workers: the processor spin, the memory pattern write and verify, the drive's
// write-then-read passes; and the figures the monitor takes from the system. Every worker runs
// until the shared stop flag is set (the drive worker also ends when its file cannot be opened,
// the memory worker when its memory cannot be had).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/system_info.h"

namespace quorvant::perf {

// What the workers count and the monitor reads, shared for one test.
struct StressCounters {
  std::atomic<std::uint64_t> errors{0};  // wrong memory words and failed opens of the scratch file
  std::atomic<std::uint64_t> bytes{0};   // moved by the drive worker
};

// The name of the drive worker's scratch file in the drive's root.
inline constexpr const char* STRESS_SCRATCH_NAME = "\\QuorvantStress.tmp";

// Mixes in chunks of 2,000,000 rounds until `stop` is seen (before the first and after every
// chunk). Thread-safe: each call keeps its own state.
void cpu_spin_worker(const std::atomic<bool>& stop);

// The memory worker's share: half of the available physical memory, at most 8e9 bytes, in
// 64-bit words (a negative or not-a-number share gives 0).
std::uint64_t memory_stress_words(const platform::MemoryStatus& memory);

// Pass `pass` (from 1) of the pattern: word i = i XOR (pass × 0xA5A55A5ADEADBEEF). After each
// word whose index is a multiple of 2^22 it leaves when `stop` is set, so that a stop is seen
// within about 100 ms of work. Returns false when it left early.
bool ram_write_pattern(std::span<std::uint64_t> words, std::uint64_t pass, const std::atomic<bool>& stop);

// Checks pass `pass`'s pattern, adding 1 to `errors` per wrong word; after each word whose index
// is a multiple of 2^22 it leaves when `stop` is set. Returns false when it left early.
bool ram_verify_pattern(std::span<const std::uint64_t> words, std::uint64_t pass, std::atomic<std::uint64_t>& errors,
                        const std::atomic<bool>& stop);

// Reserves `words` words and zeroes them (ends silently when it cannot), then writes and verifies
// passes until `stop`; the zeroing looks at `stop` as the passes do. The memory is given back
// before it returns.
void ram_stress_worker(StressCounters& counters, std::uint64_t words, const std::atomic<bool>& stop);

// Bytes the memory workers hold now: 0 once every one has given its memory back. Thread-safe.
std::uint64_t stress_memory_held();

// Passes of up to `blocks` 1 MiB write-through writes from offset 0, then as many exact reads, on
// <drive>\QuorvantStress.tmp, the worker's own (platform/scratch_file.h), until `stop`; the file is
// deleted at the end. A drive text that is not a letter of list_fixed_drives() and a failed open
// (a link at the file's name included, left as it is) count one error and end the worker without
// touching any path; each failed write or read (the end of the file excluded) counts one error
// and ends its phase.
void disk_stress_worker(const std::string& drive, StressCounters& counters, const std::atomic<bool>& stop,
                        std::size_t blocks = 512);

// Idle time and kernel + user time (kernel includes idle), in 100-ns units; nothing when the
// system cannot say.
struct SystemTimesSample {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
};
std::optional<SystemTimesSample> system_times_sample();

// (1 − Δidle / Δtotal) × 100 between two samples; 0 when the total did not grow or a sample is
// missing.
double stress_cpu_percent(const std::optional<SystemTimesSample>& before, const std::optional<SystemTimesSample>& after);

}  // namespace quorvant::perf
