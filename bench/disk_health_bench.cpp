// Wall time of --disk-health, each a cold start of the program (the storage query through the
// stand-in PowerShell and one device read per disk), on fixture machines of 1 and of 16 disks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/command_line.h"
#include "core/json.h"
#include "disk_fixture.h"
#include "platform/env.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace quorvant;

namespace {

// A machine root of `disks` disks and a data directory, for this process and its children.
class Machine {
 public:
  explicit Machine(int disks) {
    root_ = fs::temp_directory_path() /
            ("quorvant-disk-bench-" + std::to_string(platform::current_pid()) + "-" + std::to_string(disks));
    fs::remove_all(root_);
    fs::create_directories(root_ / "machine");
    fs::create_directories(root_ / "local");
    testing::write_disks(root_ / "machine", testing::many_disks(disks));
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void use() const {
    platform::set_env("QUORVANT_MACHINE", (root_ / "machine").string());
    platform::set_env("LOCALAPPDATA", (root_ / "local").string());
  }

 private:
  fs::path root_;
};

void BM_DiskHealth(benchmark::State& state) {
  Machine machine(static_cast<int>(state.range(0)));
  machine.use();
  auto line = core::build_command_line({QUORVANT_EXE, "--disk-health"});
  platform::ChildCommand command{QUORVANT_EXE, line.value_or(""), {}};
  auto first = platform::run_captured(command);  // creates the default machine once, outside the timing
  if (!first || first->exit_code != 0) {
    state.SkipWithError(("the program failed: " + (first ? first->out + first->err : first.error())).c_str());
    return;
  }
  auto doc = core::parse_json_strict(first->out, "document");
  if (!doc || doc->size() != static_cast<size_t>(state.range(0))) {
    state.SkipWithError("the document does not list every disk");
    return;
  }
  for (auto _ : state) {
    auto run = platform::run_captured(command);
    benchmark::DoNotOptimize(run);
  }
}

BENCHMARK(BM_DiskHealth)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
