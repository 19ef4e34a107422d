// Status evaluation: the starter catalog and a generated 2,000-tweak catalog, one thread against
// the split of check_status over up to eight threads (speedup: the one-thread median over the
// split's). Items are tweak statuses. Pinned to fewer cores, the split can use only those.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/registry.h"
#include "reference.h"
#include "scratch_folder.h"
#include "shell/data_dir.h"
#include "shell/data_root.h"
#include "tweaks/catalog_loader.h"
#include "tweaks/check_status.h"

namespace fs = std::filesystem;
using namespace quorvant;

namespace {

void use_private_machine() {
  static const bool done = [] {
    fs::path d = bench::scratch_folder();
    fs::create_directories(d / "local");
    platform::set_env("QUORVANT_MACHINE", (d / "machine").string());
    platform::set_env("LOCALAPPDATA", (d / "local").string());
    shell::resolve_start_up_paths();
    return true;
  }();
  (void)done;
}

std::vector<tweaks::Tweak> starter_tweaks() {
  use_private_machine();
  auto root = shell::resolve_data_root({std::nullopt, &shell::tweak_payload()});
  auto loaded = root ? tweaks::load_catalog_from(*root, true) : std::unexpected(root.error());
  std::vector<tweaks::Tweak> out;
  if (loaded)
    for (auto& [id, t] : loaded->map) out.push_back(t);
  return out;
}

// Three registry checks per tweak, half of them present in the registry.
std::vector<tweaks::Tweak> generated_tweaks() {
  use_private_machine();
  auto key = platform::reg_create(platform::RegRoot::current_user, "Software\\QuorvantBench");
  std::vector<tweaks::Tweak> out;
  for (int i = 0; i < 2000; ++i) {
    std::string value = "Value" + std::to_string(i);
    if (key && i % 2) (void)key->set_value(value, platform::reg_dword(1));
    tweaks::Tweak t;
    t.id = "generated-" + std::to_string(i);
    t.checks = {tweaks::Check{tweaks::Check::Set{"HKCU", "Software\\QuorvantBench", value, "dword", 1}},
                tweaks::Check{tweaks::Check::Delv{"HKCU", "Software\\QuorvantBench", "Gone" + std::to_string(i)}},
                tweaks::Check{tweaks::Check::Svc{"Service" + std::to_string(i), 4}}};
    out.push_back(std::move(t));
  }
  return out;
}

// Each pass's wall time; the median is recorded as `name` and, for the eight-way split, set beside
// the one-thread median of the same list (speedup: one thread / eight).
void evaluate(benchmark::State& state, const std::vector<tweaks::Tweak>& list, bool parallel, const std::string& name) {
  if (list.empty()) {
    state.SkipWithError("no tweaks loaded");
    return;
  }
  tweaks::SystemState snapshot;
  std::vector<double> seconds;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (parallel)
      benchmark::DoNotOptimize(tweaks::evaluate_statuses_parallel(list, snapshot));
    else
      benchmark::DoNotOptimize(tweaks::evaluate_tweaks(list, snapshot));
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.size()));
  double median = bench::median(seconds);
  state.counters["median_ms"] = median * 1e3;
  bench::remember(name, median);
  if (parallel)
    if (auto one = bench::recalled(name.substr(0, name.find(' ')) + " one"); one && median > 0)
      state.counters["speedup"] = *one / median;
}

void BM_StarterOneThread(benchmark::State& s) { static auto l = starter_tweaks(); evaluate(s, l, false, "starter one"); }
void BM_StarterEightThreads(benchmark::State& s) { static auto l = starter_tweaks(); evaluate(s, l, true, "starter eight"); }
void BM_Generated2000OneThread(benchmark::State& s) {
  static auto l = generated_tweaks();
  evaluate(s, l, false, "generated one");
}
void BM_Generated2000EightThreads(benchmark::State& s) {
  static auto l = generated_tweaks();
  evaluate(s, l, true, "generated eight");
}

BENCHMARK(BM_StarterOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StarterEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Generated2000OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Generated2000EightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
