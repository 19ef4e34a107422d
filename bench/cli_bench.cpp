// Wall time of the command-line modes --list and --check, each a cold start of the program: over
// the starter catalog (the embedded tweak archive) and over generated catalogs of 2,000 and 8,000
// tweaks, each beside `jq .` on the same catalog (x_jq), which a mode linear in the catalog keeps
// level from one size to the other; and a mode that does nothing here beside an empty process
// (over_bare_ms). Medians of nine runs; a run that fails stops its benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "reference.h"

namespace fs = std::filesystem;
using namespace quorvant;

namespace {

// A tweak as the catalog writes them: registry checks mostly, a service or task check now and then.
Json generated_tweak(int i) {
  std::string id = "gen-" + std::to_string(i);
  std::string key = "SOFTWARE\\Policies\\Quorvant\\Bench\\" + std::to_string(i % 97);
  Json checks = Json::array();
  checks.push_back({{"op", "set"}, {"h", "HKLM"}, {"k", key}, {"v", id}, {"t", "dword"}, {"d", 1}});
  checks.push_back({{"op", "delv"}, {"h", "HKCU"}, {"k", key}, {"v", id}});
  if (i % 10 == 0) checks.push_back({{"op", "svc"}, {"name", "DiagTrack"}, {"start", 4}});
  if (i % 25 == 0) checks.push_back({{"op", "task"}, {"path", "\\Microsoft\\Windows\\Bench\\" + id}, {"enabled", false}});
  return {{"id", id},
          {"cat", std::string(i % 18 < 10 ? "0" : "") + std::to_string(i % 18)},
          {"title", "Твик номер " + std::to_string(i)},
          {"desc", "Описание твика: что он меняет и зачем это может понадобиться."},
          {"note", ""},
          {"format", "bat"},
          {"apply", "bench\\" + id + "\\apply.bat"},
          {"revert", "bench\\" + id + "\\revert.bat"},
          {"applyInteractive", false},
          {"revertInteractive", false},
          {"reboot", i % 7 == 0},
          {"checks", checks},
          {"risk", "safe"},
          {"works", "yes"},
          {"os", "all"},
          {"compat", {{"w10", "yes"}, {"w11_23h2", "yes"}, {"w11_24h2", "partial"}}},
          {"keywords", "телеметрия конфиденциальность"}};
}

std::string generated_catalog_text(int count) {
  Json categories = Json::array();
  for (int c = 0; c < 18; ++c) {
    std::string id = std::string(c < 10 ? "0" : "") + std::to_string(c);
    categories.push_back({{"id", id}, {"name", "Категория " + id}, {"blurb", "Твики категории " + id}});
  }
  Json tweaks = Json::array();
  for (int i = 0; i < count; ++i) tweaks.push_back(generated_tweak(i));
  return core::to_pretty({{"app", "quorvant"}, {"version", "bench"}, {"categories", categories}, {"tweaks", tweaks}});
}

constexpr int GENERATED_COUNTS[] = {2000, 8000};

// A generated catalog beside a copy of the program (the program's folder is the first place the
// data root is looked for).
struct Generated {
  std::string exe;
  std::string catalog;
};

// A machine root, a data directory, and a copy of the program with each generated catalog.
class Setup {
 public:
  Setup() {
    root_ = fs::temp_directory_path() / ("quorvant-cli-bench-" + std::to_string(platform::current_pid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "local");
    platform::set_env("QUORVANT_MACHINE", (root_ / "machine").string());
    platform::set_env("LOCALAPPDATA", (root_ / "local").string());
    platform::resolve_machine_root();
    for (int count : GENERATED_COUNTS) {
      fs::path folder = root_ / ("generated-" + std::to_string(count));
      fs::create_directories(folder / "tweaks");
      Generated& g = generated_[count];
      g.exe = (folder / "quorvant").string();
      std::error_code ec;
      fs::create_hard_link(QUORVANT_EXE, g.exe, ec);
      if (ec) fs::copy_file(QUORVANT_EXE, g.exe);
      g.catalog = (folder / "tweaks" / "catalog.json").string();
      (void)platform::write_file_atomic(g.catalog, generated_catalog_text(count));
    }
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const Generated& generated(int count) const { return generated_.at(count); }

 private:
  fs::path root_;
  std::map<int, Generated> generated_;
};

const Setup& setup() {
  static const Setup s;
  return s;
}

// Each run's wall time in milliseconds, after one untimed run (which unpacks the tweak archive).
std::vector<double> run_program(benchmark::State& state, const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  auto line = core::build_command_line(argv);
  platform::ChildCommand command{exe, line.value_or(""), {}};
  auto first = platform::run_captured(command);
  if (!first || first->exit_code != 0) {
    state.SkipWithError(("the program failed: " + (first ? first->out + first->err : first.error())).c_str());
    return {};
  }
  std::vector<double> millis;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto run = platform::run_captured(command);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!run || run->exit_code != 0) {
      state.SkipWithError("a timed run of the program failed");
      return {};
    }
  }
  return millis;
}

// Runs `exe` with `args`, reports the median and records it as `name`.
double timed(benchmark::State& state, const std::string& name, const std::string& exe, const std::vector<std::string>& args) {
  double median = bench::median(run_program(state, exe, args));
  state.counters["median_ms"] = median;
  bench::remember(name, median);
  return median;
}

// The references: an empty process, and jq reading and writing each catalog.
void BM_EmptyProcess(benchmark::State& state) { timed(state, "true", "/bin/true", {}); }
void BM_JqStarter(benchmark::State& state) {
  timed(state, "jq starter", JQ, {".", std::string(STARTER_CATALOG)});
}
void BM_JqGenerated(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  timed(state, "jq generated " + std::to_string(count), JQ, {".", setup().generated(count).catalog});
}

// What any start costs before its mode does anything: a mode that finds nothing to do on this
// machine (--disk-health), beside the empty process.
void BM_NoOpStart(benchmark::State& state) {
  setup();
  double median = timed(state, "no-op", QUORVANT_EXE, {"--disk-health"});
  if (auto bare = bench::recalled("true")) state.counters["over_bare_ms"] = median - *bare;
}

void BM_StarterCatalog(benchmark::State& state, const char* flag) {
  setup();
  double median = timed(state, std::string("starter ") + flag, QUORVANT_EXE, {flag});
  bench::report_ratio(state, "x_jq", median, "jq starter");
}
void BM_GeneratedCatalog(benchmark::State& state, const char* flag) {
  const std::string count = std::to_string(state.range(0));
  double median = timed(state, "generated " + count + " " + flag, setup().generated(static_cast<int>(state.range(0))).exe, {flag});
  bench::report_ratio(state, "x_jq", median, "jq generated " + count);
}

constexpr int RUNS = 9;

BENCHMARK(BM_EmptyProcess)->Iterations(RUNS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoOpStart)->Iterations(RUNS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JqStarter)->Iterations(RUNS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StarterCatalog, list, "--list")->Iterations(RUNS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StarterCatalog, check, "--check")->Iterations(RUNS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JqGenerated)->Arg(2000)->Arg(8000)->Iterations(RUNS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_GeneratedCatalog, list, "--list")->Arg(2000)->Arg(8000)->Iterations(RUNS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_GeneratedCatalog, check, "--check")->Arg(2000)->Arg(8000)->Iterations(RUNS)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
