#include "perf/stress_workers.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "perf/aligned_buffer.h"
#include "perf/fixed_drives.h"
#include "platform/scratch_file.h"

namespace quorvant::perf {
namespace {

constexpr std::uint64_t SPIN_CHUNK_ROUNDS = 2'000'000;
constexpr std::uint64_t SPIN_SEED = 0x9E3779B97F4A7C15;
constexpr std::uint64_t SPIN_MULTIPLIER = 0x2545F4914F6CDD1D;
constexpr std::uint64_t PATTERN_MULTIPLIER = 0xA5A55A5ADEADBEEF;
constexpr std::uint64_t STOP_CHECK_MASK = (1ull << 22) - 1;
constexpr std::size_t DRIVE_BLOCK_BYTES = 1024 * 1024;

// Where the spin leaves its state, so that the optimiser must compute it.
std::atomic<std::uint64_t> spin_sink;
// What the memory workers hold, for the owner to see that a stopped test gave it back.
std::atomic<std::uint64_t> memory_held{0};

// The memory worker's words, counted in memory_held while they are had.
class HeldWords {
 public:
  explicit HeldWords(std::size_t words) : words_(new (std::nothrow) std::uint64_t[words]), size_(words_ ? words : 0) {
    memory_held.fetch_add(size_ * sizeof(std::uint64_t));
  }
  ~HeldWords() {
    words_.reset();
    memory_held.fetch_sub(size_ * sizeof(std::uint64_t));
  }
  HeldWords(const HeldWords&) = delete;
  HeldWords& operator=(const HeldWords&) = delete;
  bool had() const { return words_ != nullptr; }
  std::span<std::uint64_t> span() { return {words_.get(), size_}; }

 private:
  std::unique_ptr<std::uint64_t[]> words_;
  std::size_t size_;
};

// Runs `fill(i)` for each index, leaving after each multiple of 2^22 when `stop` is set; false
// when it left early.
template <typename Fill>
bool fill_words(std::span<std::uint64_t> words, const std::atomic<bool>& stop, Fill fill) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = fill(i);
    if ((i & STOP_CHECK_MASK) == 0 && stop.load()) return false;
  }
  return true;
}

void write_phase(platform::UnbufferedFile& file, AlignedBuffer& block, std::size_t blocks, StressCounters& counters,
                 const std::atomic<bool>& stop) {
  for (std::size_t i = 0; i < blocks && !stop.load(); ++i) {
    if (!file.write_all(block.bytes())) return;  // a full drive too: not a hardware fault
    counters.bytes.fetch_add(DRIVE_BLOCK_BYTES);
  }
}

// One whole block; false at the end of the file or on a failure.
bool read_block(platform::UnbufferedFile& file, AlignedBuffer& block) {
  std::span<std::byte> rest = block.bytes();
  while (!rest.empty()) {
    auto got = file.read(rest);
    if (!got || *got == 0) return false;
    rest = rest.subspan(*got);
  }
  return true;
}

void read_phase(platform::UnbufferedFile& file, AlignedBuffer& block, std::size_t blocks, StressCounters& counters,
                const std::atomic<bool>& stop) {
  for (std::size_t i = 0; i < blocks && !stop.load(); ++i) {
    if (!read_block(file, block)) return;
    counters.bytes.fetch_add(DRIVE_BLOCK_BYTES);
  }
}

}  // namespace

void cpu_spin_worker(const std::atomic<bool>& stop) {
  std::uint64_t x = SPIN_SEED;
  while (!stop.load()) {
    for (std::uint64_t i = 0; i < SPIN_CHUNK_ROUNDS; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      x *= SPIN_MULTIPLIER;
    }
    spin_sink.store(x, std::memory_order_relaxed);
  }
}

std::uint64_t memory_stress_words(const platform::MemoryStatus& memory) {
  // The used bytes as the system's unsigned figures give them: more available than total wraps
  // to a huge use and so to no share at all.
  double total = static_cast<double>(memory.total);
  double used = static_cast<double>(memory.total - memory.available);
  double gb = total / 1e9 - used / 1e9;
  double bytes = std::min(gb * 0.5, 8.0) * 1e9;
  if (std::isnan(bytes) || bytes <= 0) return 0;
  return static_cast<std::uint64_t>(bytes) / 8;
}

bool ram_write_pattern(std::span<std::uint64_t> words, std::uint64_t pass, const std::atomic<bool>& stop) {
  const std::uint64_t pattern = pass * PATTERN_MULTIPLIER;
  return fill_words(words, stop, [pattern](std::size_t i) { return static_cast<std::uint64_t>(i) ^ pattern; });
}

bool ram_verify_pattern(std::span<const std::uint64_t> words, std::uint64_t pass, std::atomic<std::uint64_t>& errors,
                        const std::atomic<bool>& stop) {
  const std::uint64_t pattern = pass * PATTERN_MULTIPLIER;
  for (std::size_t j = 0; j < words.size(); ++j) {
    if (words[j] != (static_cast<std::uint64_t>(j) ^ pattern)) errors.fetch_add(1);
    if ((j & STOP_CHECK_MASK) == 0 && stop.load()) return false;
  }
  return true;
}

void ram_stress_worker(StressCounters& counters, std::uint64_t words, const std::atomic<bool>& stop) {
  if (words > SIZE_MAX / sizeof(std::uint64_t)) return;
  // Zeroed here rather than by the allocation, which could not be stopped on gigabytes.
  HeldWords memory(static_cast<std::size_t>(words));
  if (!memory.had() || !fill_words(memory.span(), stop, [](std::size_t) { return std::uint64_t{0}; })) return;
  if (stop.load()) return;
  for (std::uint64_t pass = 1;; ++pass) {
    if (!ram_write_pattern(memory.span(), pass, stop)) return;
    ram_verify_pattern(memory.span(), pass, counters.errors, stop);
    if (stop.load()) return;
  }
}

std::uint64_t stress_memory_held() { return memory_held.load(); }

void disk_stress_worker(const std::string& drive, StressCounters& counters, const std::atomic<bool>& stop,
                        std::size_t blocks) {
  // Only a local fixed drive's root: any other text would let the page have the elevated
  // process write, reuse and delete a large file wherever it names.
  if (!is_listed_drive(drive, list_fixed_drives())) {
    counters.errors.fetch_add(1);
    return;
  }
  auto block = aligned_pattern_buffer(DRIVE_BLOCK_BYTES);
  if (!block) {
    counters.errors.fetch_add(1);
    return;
  }
  // Made anew by the worker, never written through what another process placed at its name, and
  // gone when the worker ends.
  auto scratch = platform::ScratchFile::create(drive + STRESS_SCRATCH_NAME);
  if (!scratch) {
    counters.errors.fetch_add(1);
    return;
  }
  while (!stop.load()) {
    auto file = scratch->open_write_through();
    if (!file) {
      counters.errors.fetch_add(1);
      break;
    }
    write_phase(*file, *block, blocks, counters, stop);
    (void)file->seek(0);  // a failed seek shows as failed reads
    read_phase(*file, *block, blocks, counters, stop);
  }
}

std::optional<SystemTimesSample> system_times_sample() {
  auto times = platform::system_times();
  if (!times) return std::nullopt;
  return SystemTimesSample{times->idle, times->kernel + times->user};
}

double stress_cpu_percent(const std::optional<SystemTimesSample>& before, const std::optional<SystemTimesSample>& after) {
  if (!before || !after || after->total <= before->total) return 0;
  double total = static_cast<double>(after->total - before->total);
  double idle = static_cast<double>(after->idle) - static_cast<double>(before->idle);
  return (1.0 - idle / total) * 100.0;
}

}  // namespace quorvant::perf
