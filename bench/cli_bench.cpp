// Wall time of the command-line modes --list and --check, each a cold start of the program: over
// the starter catalog (the embedded tweak archive) and over a generated catalog of 2,000 tweaks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace quorvant;

namespace {

constexpr int GENERATED_TWEAKS = 2000;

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

std::string generated_catalog() {
  Json categories = Json::array();
  for (int c = 0; c < 18; ++c) {
    std::string id = std::string(c < 10 ? "0" : "") + std::to_string(c);
    categories.push_back({{"id", id}, {"name", "Категория " + id}, {"blurb", "Твики категории " + id}});
  }
  Json tweaks = Json::array();
  for (int i = 0; i < GENERATED_TWEAKS; ++i) tweaks.push_back(generated_tweak(i));
  return core::to_pretty({{"app", "quorvant"}, {"version", "bench"}, {"categories", categories}, {"tweaks", tweaks}});
}

// A machine root, a data directory, and a copy of the program whose own folder holds the
// generated catalog (the program's folder is the first place the data root is looked for).
class Setup {
 public:
  Setup() {
    root_ = fs::temp_directory_path() / ("quorvant-cli-bench-" + std::to_string(platform::current_pid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "local");
    fs::create_directories(root_ / "generated" / "tweaks");
    platform::set_env("QUORVANT_MACHINE", (root_ / "machine").string());
    platform::set_env("LOCALAPPDATA", (root_ / "local").string());
    platform::resolve_machine_root();
    generated_exe_ = (root_ / "generated" / "quorvant").string();
    std::error_code ec;
    fs::create_hard_link(QUORVANT_EXE, generated_exe_, ec);
    if (ec) fs::copy_file(QUORVANT_EXE, generated_exe_);
    (void)platform::write_file_atomic((root_ / "generated" / "tweaks" / "catalog.json").string(), generated_catalog());
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::string& generated_exe() const { return generated_exe_; }

 private:
  fs::path root_;
  std::string generated_exe_;
};

const Setup& setup() {
  static const Setup s;
  return s;
}

void run_program(benchmark::State& state, const std::string& exe, const std::string& flag) {
  auto line = core::build_command_line({exe, flag});
  platform::ChildCommand command{exe, line.value_or(""), {}};
  auto first = platform::run_captured(command);  // unpacks the tweak archive once, outside the timing
  if (!first || first->exit_code != 0) {
    state.SkipWithError(("the program failed: " + (first ? first->out + first->err : first.error())).c_str());
    return;
  }
  for (auto _ : state) {
    auto run = platform::run_captured(command);
    benchmark::DoNotOptimize(run);
  }
}

void BM_StarterCatalog(benchmark::State& state, const char* flag) {
  setup();
  run_program(state, QUORVANT_EXE, flag);
}
void BM_GeneratedCatalog(benchmark::State& state, const char* flag) {
  run_program(state, setup().generated_exe(), flag);
}

// What any start costs before its mode does anything: a mode that finds nothing to do on this
// machine (--disk-health), and an empty process as the floor.
void BM_NoOpStart(benchmark::State& state) {
  setup();
  run_program(state, QUORVANT_EXE, "--disk-health");
}
void BM_EmptyProcess(benchmark::State& state) { run_program(state, "/bin/true", "--"); }

BENCHMARK(BM_EmptyProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoOpStart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StarterCatalog, list, "--list")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StarterCatalog, check, "--check")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_GeneratedCatalog, list, "--list")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_GeneratedCatalog, check, "--check")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
