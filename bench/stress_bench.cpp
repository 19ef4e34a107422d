// The stress test and the system measurement as they run for the user, for bench/stress_compare.py:
// one real stress run on the machine root's C: whose ticks are written, each with the wall-clock
// time it arrived, to the JSON-lines file QUORVANT_STRESS_LOG; and one measurement whose
// cpuIdle and wall-clock start and end are counters. QUORVANT_STRESS_TICKS (default 12) is the
// run's length in ticks and QUORVANT_STRESS_LOADS ("cpu,ram,disk" by default) its loads. A stop
// in the middle of the memory worker's first fill: how long until the last tick, the processor time
// the process spends in the second after it, the memory still held and whether a start on the last
// tick is accepted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "perf/measure.h"
#include "perf/stress.h"
#include "perf/stress_workers.h"
#include "shell/events.h"

namespace {

using namespace quorvant;

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

struct TickLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json> ticks;
};

void BM_StressRun(benchmark::State& state) {
  const std::string loads = env_or("QUORVANT_STRESS_LOADS", "cpu,ram,disk");
  const std::size_t wanted = std::stoul(env_or("QUORVANT_STRESS_TICKS", "12"));
  perf::StressOptions options{loads.find("cpu") != std::string::npos, loads.find("ram") != std::string::npos,
                              loads.find("disk") != std::string::npos, 60, "C:"};
  for (auto _ : state) {
    TickLog log;
    auto listener = shell::listen_event("stress-event", [&log](const Json& tick) {
      Json stamped = tick;
      stamped["wall"] = wall_seconds();
      std::lock_guard lock(log.mutex);
      log.ticks.push_back(std::move(stamped));
      log.changed.notify_all();
    });
    if (auto started = perf::stress_start_body(options); !started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    {
      std::unique_lock lock(log.mutex);
      log.changed.wait(lock, [&] { return log.ticks.size() >= wanted; });
    }
    perf::stress_stop();
    perf::wait_for_stress_end();
    std::lock_guard lock(log.mutex);
    double mib = 0;
    for (const Json& tick : log.ticks) mib += tick["diskMbs"].is_number() ? tick["diskMbs"].get<double>() : 0.0;
    state.counters["diskMbs"] = mib / static_cast<double>(log.ticks.size());
    state.counters["errors"] = log.ticks.back()["errors"].get<double>();
    std::ofstream out(env_or("QUORVANT_STRESS_LOG", "stress-ticks.jsonl"));
    for (const Json& tick : log.ticks) out << tick.dump() << '\n';
  }
}
BENCHMARK(BM_StressRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_StressStop(benchmark::State& state) {
  perf::StressOptions options{true, true, true, 60, "C:"};
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable changed;
    double last = 0;
    auto listener = shell::listen_event("stress-event", [&](const Json& tick) {
      std::lock_guard lock(mutex);
      if (tick["done"] == true) last = wall_seconds();
      changed.notify_all();
    });
    if (auto started = perf::stress_start_body(options); !started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    while (perf::stress_memory_held() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double stopped_at = wall_seconds();
    perf::stress_stop();
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return last != 0; });
    }
    state.counters["stopToLastTickMs"] = (last - stopped_at) * 1000;
    state.counters["heldAfterBytes"] = static_cast<double>(perf::stress_memory_held());
    const std::clock_t cpu_before = std::clock();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["cpuSecondsInTheSecondAfter"] = static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
    state.counters["restartAccepted"] = perf::stress_start_body({false, false, false, 1, ""}) ? 1 : 0;
    perf::stress_stop();
    perf::wait_for_stress_end();
  }
}
BENCHMARK(BM_StressStop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureSystem(benchmark::State& state) {
  for (auto _ : state) {
    double start = wall_seconds();
    auto result = perf::measure_system_body();
    double end = wall_seconds();
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    state.counters["cpuIdle"] = (*result)["cpuIdle"].get<double>();
    state.counters["start"] = start;
    state.counters["end"] = end;
  }
}
BENCHMARK(BM_MeasureSystem)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
