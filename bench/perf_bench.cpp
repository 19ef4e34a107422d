// The product's own measurements, one run each, reported as counters for bench/perf_compare.py:
// the disk speed test on the machine root's C:, and the system benchmark's stages (CPU scaling,
// memory copy, the 4 MiB unbuffered disk stage). QUORVANT_MACHINE and LOCALAPPDATA choose the
// folders, so that the comparison tools can be pointed at the same file system.
#include <benchmark/benchmark.h>

#include "perf/bench.h"
#include "perf/disk_mark.h"

namespace {

using namespace quorvant;

void BM_DiskMark(benchmark::State& state) {
  for (auto _ : state) {
    auto result = perf::disk_mark_body("C:");
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    state.counters["seqWrite"] = result->seq_write;
    state.counters["seqRead"] = result->seq_read;
    state.counters["rndReadIops"] = result->rnd_read_iops;
    state.counters["rndWriteIops"] = result->rnd_write_iops;
  }
}
BENCHMARK(BM_DiskMark)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The whole system benchmark: all six figures of one run.
void BM_SystemBenchmark(benchmark::State& state) {
  perf::BenchPlan plan;
  for (auto _ : state) {
    auto result = perf::run_benchmark_body(plan);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    state.counters["cpuSingle"] = result->cpu_single;
    state.counters["cpuMulti"] = result->cpu_multi;
    state.counters["threads"] = static_cast<double>(result->threads);
    state.counters["ramGbs"] = result->ram_gbs;
    state.counters["diskWrite"] = result->disk_write;
    state.counters["diskRead"] = result->disk_read;
  }
}
BENCHMARK(BM_SystemBenchmark)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
