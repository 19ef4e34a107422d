// The system benchmark: one run measures the integer throughput of one thread and of every
// logical processor, the memory copy bandwidth, and the unbuffered write and read speed of the
// drive that holds the data directory, sending its stage to the page as "bench-event".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.h"
#include "perf/timing.h"

namespace quorvant::perf {

// The size of the block the disk stage writes again and again, and of each read.
inline constexpr std::size_t DISK_BLOCK_BYTES = 4 * 1024 * 1024;

// How long each stage runs and how much it moves. The defaults are the product's run; tests
// shorten it.
struct BenchPlan {
  std::uint64_t cpu_single_seconds = 5;
  std::uint64_t cpu_multi_seconds = 7;
  std::uint64_t ram_seconds = 4;
  std::size_t ram_buffer_bytes = 256 * 1024 * 1024;  // each of the two copy buffers
  std::size_t disk_blocks = 256;                     // blocks of DISK_BLOCK_BYTES: 1 GiB
  std::optional<unsigned> processors;                // unset: what the system reports
};

// The figures of one run (BenchResult).
struct BenchResult {
  double cpu_single = 0;  // millions of mixing rounds per second on one thread
  double cpu_multi = 0;   // the same, summed over every worker thread
  std::uint64_t threads = 0;
  double ram_gbs = 0;     // decimal GB copied per second
  double disk_write = 0;  // MiB/s, the flush included
  double disk_read = 0;   // MiB/s
};

// {"cpuSingle", "cpuMulti", "threads", "ramGbs", "diskWrite", "diskRead"} in this order; a figure
// that is not finite is null.
Json bench_result_json(const BenchResult& result);

// Runs the mixing loop on the calling thread, in chunks of a million rounds, until `seconds`
// whole seconds have passed on `clock` (read once at the start and once before each chunk);
// returns the rounds done (whole chunks only).
std::uint64_t cpu_score_loop(std::uint64_t seconds, platform::Clock& clock);

// Sends "bench-event" {"stage", "pct"} to the page; a failure to send is ignored.
void emit_bench_event(std::string_view stage, std::uint32_t pct);

// One whole run on the calling thread, timed by perf_clock(): "cpu1" 0, "cpuN" 15, "ram" 40, "disk" 52, then "gpu" 75
// when the disk stage succeeded. The scratch file bench.tmp in the data directory is the run's own
// (platform/scratch_file.h) and never remains. A run started while another is under way waits for
// it to end.
// Errors: the system's text of the failed disk step, the link text of a link found at bench.tmp's
// name (left as it is), or the message of a buffer or thread that could not be had.
std::expected<BenchResult, std::string> run_benchmark_body(const BenchPlan& plan = {});

// The plan the run_benchmark command runs: the product's unless a test set a shorter one.
BenchPlan command_bench_plan();
void set_command_bench_plan(const BenchPlan& plan);

}  // namespace quorvant::perf
