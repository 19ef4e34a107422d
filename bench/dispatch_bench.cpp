// Dispatch overhead of a trivial command: name lookup, argument reading, the reply's hop and,
// for a task, the trip through the runtime and its blocking pool.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "shell/command.h"

namespace {

using namespace quorvant;

void register_bench_commands() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto echo = [](const shell::CommandArgs& args) -> shell::CommandResult {
      auto on = args.boolean("on");
      if (!on) return std::unexpected(on.error());
      return Json(*on);
    };
    shell::register_command({"bench_sync", shell::RunMode::sync, false, echo});
    shell::register_command({"bench_task", shell::RunMode::task, false, echo});
  });
}

// One call at a time: the latency of a round trip.
void BM_DispatchRoundTrip(benchmark::State& state, const char* name) {
  register_bench_commands();
  const Json args = {{"on", true}};
  for (auto _ : state) benchmark::DoNotOptimize(shell::invoke_command(name, args));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_DispatchRoundTrip, sync, "bench_sync");
BENCHMARK_CAPTURE(BM_DispatchRoundTrip, task, "bench_task")->UseRealTime();

// A figure of this process's status file ("Threads", "voluntary_ctxt_switches"...), 0 when absent.
double status_figure(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1));
  return 0;
}

double context_switches() {
  return status_figure("voluntary_ctxt_switches") + status_figure("nonvoluntary_ctxt_switches");
}

// Many task calls in flight at once, as a busy page makes them: throughput.
void BM_TaskBurst(benchmark::State& state) {
  register_bench_commands();
  const Json args = {{"on", true}};
  const int burst = static_cast<int>(state.range(0));
  double most_threads = 0;
  const double switches_before = context_switches();
  for (auto _ : state) {
    std::atomic<int> left{burst};
    std::promise<void> done;
    for (int i = 0; i < burst; ++i)
      shell::dispatch_command("bench_task", args, [&](shell::CommandResult) {
        if (--left == 0) done.set_value();
      });
    done.get_future().wait();
    most_threads = std::max(most_threads, status_figure("Threads"));
  }
  state.SetItemsProcessed(state.iterations() * burst);
  // Process-wide: the pool's growth and the switches each task costs.
  state.counters["threads"] = most_threads;
  state.counters["switches_per_task"] =
      (context_switches() - switches_before) / static_cast<double>(state.iterations() * burst);
}
BENCHMARK(BM_TaskBurst)->Arg(256)->UseRealTime();

}  // namespace
