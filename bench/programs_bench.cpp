// The installed-program list: the default machine, and a generated machine with 3,000 Uninstall
// entries across the three views and 300 Store apps, with and without the package script's run.
// Items are listed programs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "core/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "programs/program_list.h"

namespace fs = std::filesystem;
using namespace quorvant;

namespace {

const fs::path& bench_folder() {
  static const fs::path d = fs::temp_directory_path() / ("quorvant-bench-" + std::to_string(std::random_device{}()));
  return d;
}

void use_machine(const std::string& name) {
  fs::create_directories(bench_folder() / "local");
  platform::set_env("QUORVANT_MACHINE", (bench_folder() / name).string());
  platform::set_env("LOCALAPPDATA", (bench_folder() / "local").string());
  (void)platform::machine_root();
}

void fill_view(platform::RegRoot root, platform::RegView view, const std::string& tag) {
  for (int i = 0; i < 1000; ++i) {
    auto key = platform::reg_create(root, std::string(programs::UNINSTALL_PATH) + "\\" + tag + std::to_string(i), view);
    if (!key) continue;
    (void)key->set_value("DisplayName", platform::reg_sz("Program " + tag + " " + std::to_string(i * 7919 % 1000)));
    (void)key->set_value("DisplayVersion", platform::reg_sz("1." + std::to_string(i)));
    (void)key->set_value("Publisher", platform::reg_sz("Publisher " + std::to_string(i % 40)));
    (void)key->set_value("UninstallString", platform::reg_sz("\"C:\\Program Files\\" + tag + std::to_string(i) + "\\unins000.exe\""));
    (void)key->set_value("InstallLocation", platform::reg_sz("C:\\Program Files\\" + tag + std::to_string(i) + "\\"));
    (void)key->set_value("EstimatedSize", platform::reg_dword(static_cast<std::uint32_t>(i * 1031)));
    if (i % 10 == 0) (void)key->set_value("SystemComponent", platform::reg_dword(1));
  }
}

void use_generated_machine() {
  static const bool made = [] {
    use_machine("generated");
    (void)platform::reg_batch([] {
      fill_view(platform::RegRoot::local_machine, platform::RegView::bits64, "A");
      fill_view(platform::RegRoot::local_machine, platform::RegView::bits32, "B");
      fill_view(platform::RegRoot::current_user, platform::RegView::bits64, "C");
    });
    Json packages = Json::array();
    for (int i = 0; i < 300; ++i) {
      std::string name = "Contoso.GeneratedApp" + std::to_string(i);
      packages.push_back({{"Name", name}, {"PackageFullName", name + "_1.0.0.0_x64__hash"},
                          {"PackageFamilyName", name + "_hash"}, {"Publisher", "CN=Contoso"}, {"Version", "1.0.0.0"},
                          {"SignatureKind", "Store"}, {"PackageType", "Main"}});
    }
    fs::create_directories(bench_folder() / "generated" / "system");
    (void)platform::write_file_atomic((bench_folder() / "generated" / "system" / "appx.json").string(), core::to_pretty(packages));
    return true;
  }();
  use_machine("generated");
  (void)made;
}

// Runs `list` per iteration and reports the programs it gave.
template <class List>
void measure(benchmark::State& state, List list) {
  size_t n = 0;
  for (auto _ : state) n = list();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.counters["programs"] = static_cast<double>(n);
}

void BM_ListDefaultMachine(benchmark::State& state) {
  use_machine("default");
  measure(state, [] { return programs::list_programs().size(); });
}
BENCHMARK(BM_ListDefaultMachine)->Unit(benchmark::kMillisecond);

void BM_ListGeneratedMachine(benchmark::State& state) {
  use_generated_machine();
  measure(state, [] { return programs::list_programs().size(); });
}
BENCHMARK(BM_ListGeneratedMachine)->Unit(benchmark::kMillisecond);

// The registry views and the sort alone: the list without the package script's run.
void BM_RegistryViewsGeneratedMachine(benchmark::State& state) {
  use_generated_machine();
  measure(state, [] {
    auto list = programs::registry_programs();
    programs::sort_programs(list);
    return list.size();
  });
}
BENCHMARK(BM_RegistryViewsGeneratedMachine)->Unit(benchmark::kMillisecond);

}  // namespace
