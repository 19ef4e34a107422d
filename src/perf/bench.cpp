/*
 * Measures processor, memory and disk speed in fixed stages and returns the figures as one result.
 * run_benchmark_body holds a mutex for the whole run, announces each stage by an event before it
 * starts, and passes one clock to them all. The processor stages count rounds of cpu_score_loop,
 * the memory stage counts bytes copied, and the disk stage times a known number of blocks. The
 * first stage that fails ends the run with its message, and no partial figures are returned.
 */
#include "perf/bench.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/try.h"
#include "perf/aligned_buffer.h"
#include "perf/stage_event.h"
#include "perf/timing.h"
#include "platform/fs.h"
#include "platform/scratch_file.h"
#include "platform/system_info.h"
#include "platform/unbuffered_file.h"
#include "shell/data_dir.h"

namespace quorvant::perf {
namespace {

// The clock is read once per chunk, so a larger chunk lowers the cost of timing but lets the loop
// run further past its time.
constexpr std::uint64_t CHUNK_ROUNDS = 1'000'000;
// Must not be zero: the shifts and the multiplication would keep a zero state at zero.
constexpr std::uint64_t MIX_SEED = 0x9E3779B97F4A7C15;
constexpr std::uint64_t MIX_MULTIPLIER = 0x2545F4914F6CDD1D;
constexpr std::byte RAM_SOURCE_BYTE{7};
constexpr const char* SCRATCH_FILE = "bench.tmp";

// Where the loops leave their final values, so that the optimiser must compute them.
std::atomic<std::uint64_t> result_sink;

// Runs are not refused but take turns: two at once would share bench.tmp and measure each other.
std::mutex run_mutex;

PlanSlot<BenchPlan> bench_plan_slot;

// Divides by the planned seconds: 5,000,000,000 rounds in 5 s give 1000. With 0 seconds the loop
// does no rounds, and 0/0 is not a number, which bench_result_json writes as null.
double millions_per_second(std::uint64_t rounds, std::uint64_t seconds) {
  return static_cast<double>(rounds) / static_cast<double>(seconds) / 1e6;
}

struct MultiThreadFigures {
  std::uint64_t rounds = 0;
  std::uint64_t threads = 0;
};

// Every logical processor runs the loop on a thread of its own; their counts are summed.
std::expected<MultiThreadFigures, std::string> multi_thread_stage(std::uint64_t seconds, unsigned processors,
                                                                 platform::Clock& clock) {
  MultiThreadFigures figures;
  figures.threads = processors == 0 ? 1 : processors;
  // Sized before the first thread starts, because each worker holds a reference to its own
  // element; the elements must not move until the join.
  std::vector<std::uint64_t> counts(figures.threads, 0);
  std::vector<std::thread> workers;
  // With the room reserved, emplace_back does not have to grow the vector while threads are
  // running.
  workers.reserve(figures.threads);
  std::string failure;
  for (std::uint64_t i = 0; i < figures.threads; ++i) {
    try {
      workers.emplace_back([&count = counts[i], seconds, &clock] { count = cpu_score_loop(seconds, clock); });
    } catch (const std::system_error& e) {
      failure = "Не удалось запустить поток теста процессора: " + platform::system_error_text(e.code().value());
      break;
    }
  }
  // Workers already started are joined even after a failed start, since destroying a joinable
  // thread ends the process. The error is therefore returned only once they have run their full
  // time.
  for (auto& worker : workers) worker.join();
  if (!failure.empty()) return std::unexpected(failure);
  for (std::uint64_t count : counts) figures.rounds += count;
  return figures;
}

// Copies one buffer over another for `seconds`; decimal GB per second.
std::expected<double, std::string> memory_stage(std::uint64_t seconds, std::size_t buffer_bytes, platform::Clock& clock) {
  AlignedBuffer source = TRY(AlignedBuffer::zeroed(buffer_bytes));
  AlignedBuffer destination = TRY(AlignedBuffer::zeroed(buffer_bytes));
  // Both buffers have been written in full before the clock starts, so first-touch page faults
  // stay out of the timing.
  std::memset(source.bytes().data(), std::to_integer<int>(RAM_SOURCE_BYTE), buffer_bytes);

  std::uint64_t copied = 0;
  auto start = clock.now();
  while (whole_seconds_since(clock, start) < seconds) {
    std::memcpy(destination.bytes().data(), source.bytes().data(), buffer_bytes);
    copied += buffer_bytes;
  }
  // The last copy may run past the planned time, so the rate uses the time measured after it.
  double elapsed = seconds_since(clock, start);
  // Reading a byte of the destination gives the copies a visible result; an empty span has no last
  // byte, hence the size check.
  if (buffer_bytes > 0) result_sink.store(std::to_integer<std::uint64_t>(destination.bytes().back()), std::memory_order_relaxed);
  return static_cast<double>(copied) / elapsed / 1e9;
}

struct DiskFigures {
  double write_mib_s = 0;
  double read_mib_s = 0;
};

// Writes `blocks` pattern blocks through to the drive, flushes, then reads the file back, both
// past the cache. Opening is not timed; the flush is.
std::expected<DiskFigures, std::string> measure_disk(const platform::ScratchFile& scratch, std::size_t blocks,
                                                     platform::Clock& clock) {
  AlignedBuffer block = TRY(aligned_pattern_buffer(DISK_BLOCK_BYTES));
  // The default 256 blocks of 4 MiB make 1024 MiB.
  double mib = static_cast<double>(blocks) * static_cast<double>(DISK_BLOCK_BYTES) / (1024.0 * 1024.0);
  DiskFigures figures;
  {
    platform::UnbufferedFile file = TRY(scratch.open_write_through());
    auto start = clock.now();
    for (std::size_t i = 0; i < blocks; ++i) TRY(file.write_all(block.bytes()));
    TRY(file.flush());
    figures.write_mib_s = mib / seconds_since(clock, start);
  }
  {
    platform::UnbufferedFile file = TRY(scratch.open_read());
    auto start = clock.now();
    // Reads until the end of the file, reusing the pattern block as the target. The rate relies on
    // the file holding exactly the blocks written above.
    for (;;) {
      if (TRY(file.read(block.bytes())) == 0) break;
    }
    figures.read_mib_s = mib / seconds_since(clock, start);
  }
  return figures;
}

// The scratch file is made anew by the run, never written through what another process placed at
// its name, and goes with the run.
std::expected<DiskFigures, std::string> disk_stage(std::size_t blocks, platform::Clock& clock) {
  const platform::ScratchFile scratch = TRY(platform::ScratchFile::create(shell::data_file_path(SCRATCH_FILE)));
  return measure_disk(scratch, blocks, clock);
}

}  // namespace

Json bench_result_json(const BenchResult& result) {
  Json json = Json::object();
  json["cpuSingle"] = core::finite_or_null(result.cpu_single);
  json["cpuMulti"] = core::finite_or_null(result.cpu_multi);
  json["threads"] = result.threads;
  json["ramGbs"] = core::finite_or_null(result.ram_gbs);
  json["diskWrite"] = core::finite_or_null(result.disk_write);
  json["diskRead"] = core::finite_or_null(result.disk_read);
  return json;
}

std::uint64_t cpu_score_loop(std::uint64_t seconds, platform::Clock& clock) {
  auto start = clock.now();
  std::uint64_t x = MIX_SEED;
  std::uint64_t rounds = 0;
  while (whole_seconds_since(clock, start) < seconds) {
    for (std::uint64_t i = 0; i < CHUNK_ROUNDS; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      x *= MIX_MULTIPLIER;
    }
    rounds += CHUNK_ROUNDS;
  }
  result_sink.store(x, std::memory_order_relaxed);
  return rounds;
}

void emit_bench_event(std::string_view stage, std::uint32_t pct) { emit_stage_event("bench-event", stage, pct); }

std::expected<BenchResult, std::string> run_benchmark_body(const BenchPlan& plan) {
  // Taken before the first event, so a waiting run reports no stage until its turn.
  std::lock_guard turn(run_mutex);
  // This pointer keeps the clock alive for the whole run, while the stages and worker threads use
  // it by reference.
  const std::shared_ptr<platform::Clock> timer = perf_clock();
  platform::Clock& clock = *timer;
  BenchResult result;

  emit_bench_event("cpu1", 0);
  result.cpu_single = millions_per_second(cpu_score_loop(plan.cpu_single_seconds, clock), plan.cpu_single_seconds);

  emit_bench_event("cpuN", 15);
  const auto multi = TRY(multi_thread_stage(plan.cpu_multi_seconds, plan.processors.value_or(platform::logical_processor_count()), clock));
  result.cpu_multi = millions_per_second(multi.rounds, plan.cpu_multi_seconds);
  result.threads = multi.threads;

  emit_bench_event("ram", 40);
  result.ram_gbs = TRY(memory_stage(plan.ram_seconds, plan.ram_buffer_bytes, clock));

  emit_bench_event("disk", 52);
  const DiskFigures disk = TRY(disk_stage(plan.disk_blocks, clock));
  result.disk_write = disk.write_mib_s;
  result.disk_read = disk.read_mib_s;

  // Only announces the stage; nothing is measured after it here.
  emit_bench_event("gpu", 75);
  return result;
}

BenchPlan command_bench_plan() { return bench_plan_slot.get(); }

void set_command_bench_plan(const BenchPlan& plan) { bench_plan_slot.set(plan); }

}  // namespace quorvant::perf
