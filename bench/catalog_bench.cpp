// Loading the catalog: the shipped starter catalog and a generated one of 2,000 tweaks, through
// load_catalog_from (reading, strict parsing, the module, the views) and through the whole
// load_catalog command (data root search and the elevation probe as well).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/env.h"
#include "scratch_folder.h"
#include "shell/data_dir.h"
#include "shell/data_root.h"
#include "tweaks/app_state.h"
#include "tweaks/catalog_loader.h"
#include "tweaks/load_catalog.h"

namespace fs = std::filesystem;
using namespace quorvant;

namespace {

// A private machine root and data directory for the whole run.
const fs::path& sandbox() {
  // The static initialiser runs once, on the first call, so each later caller gets the same folder
  // and the environment is changed a single time.
  static const fs::path dir = [] {
    fs::path d = bench::scratch_folder();
    fs::create_directories(d / "local");
    // Both variables are set before resolve_start_up_paths runs, so that resolution sees the
    // scratch folders; setting them afterwards would be too late for it.
    platform::set_env("QUORVANT_MACHINE", (d / "machine").string());
    platform::set_env("LOCALAPPDATA", (d / "local").string());
    shell::resolve_start_up_paths();
    return d;
  }();
  return dir;
}

// One tweak as the shipped catalog writes them: registry checks, a compat map, an option.
std::string generated_tweak(int i) {
  std::string id = "generated-" + std::to_string(i);
  // The category is i % 18 padded to two digits, except that remainder 8 is written as 09. So i =
  // 7 gives 07, 8 and 9 both give 09, 17 gives 17 and 18 starts again at 00; no tweak lands in 08.
  return R"({"id":")" + id + R"(","cat":")" + (i % 18 == 8 ? std::string("09") : (i % 18 < 10 ? "0" : "") + std::to_string(i % 18)) +
         R"(","title":"Твик номер )" + std::to_string(i) + R"(","desc":"Меняет параметр реестра, чтобы проверить скорость загрузки каталога.",)" +
         R"("note":"","format":"bat","apply":"Категория\\)" + id + R"(.bat","revert":"Категория\\)" + id + R"(-undo.bat",)" +
         R"("applyInteractive":false,"revertInteractive":false,"reboot":false,"checks":[)" +
         R"({"op":"set","h":"HKCU","k":"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced","v":"Value)" +
         std::to_string(i) + R"(","t":"dword","d":0},{"op":"svc","name":"Service)" + std::to_string(i) + R"(","start":4},)" +
         R"({"op":"task","path":"\\Microsoft\\Windows\\Task)" + std::to_string(i) + R"(","enabled":false}],)" +
         R"("group":"performance","os":"all","risk":"safe","works":"yes","why":"Меньше фоновой работы.",)" +
         R"("compat":{"w10":"yes","w11_23h2":"yes","w11_24h2":"yes","w11_25h2":"yes","w11_26h2":"unknown"},)" +
         R"("keywords":"generated benchmark","order":)" + std::to_string(i) +
         R"(,"options":[{"id":"mode","type":"choice","label":"Режим","default":"a","choices":[{"id":"a","label":"А","hint":""},{"id":"b","label":"Б","hint":""}]}],"ui":"select"})";
}

// Builds and writes the catalog on the first call, then hands back the cached path.
const std::string& generated_root() {
  static const std::string root = [] {
    fs::path dir = sandbox() / "generated";
    fs::create_directories(dir / "tweaks");
    std::string text = R"({"app":"quorvant","version":"bench","categories":[{"id":"00","name":"Категория","blurb":"Б"}],"tweaks":[)";
    // The comma goes before each tweak but the first, since strict JSON allows none after the
    // last.
    for (int i = 0; i < 2000; ++i) text += (i ? "," : "") + generated_tweak(i);
    text += "]}";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its folder is returned.
    std::ofstream(dir / "tweaks/catalog.json", std::ios::binary) << text;
    return dir.string();
  }();
  return root;
}

// The root is resolved once and kept for the run; a failed resolution is kept too, as an empty
// string.
const std::string& starter_root() {
  static const std::string root = [] {
    // Called for its side effects: the data root search must not start before the environment
    // points at the scratch folders.
    sandbox();
    auto resolved = shell::resolve_data_root({std::nullopt, &shell::tweak_payload()});
    return resolved ? *resolved : std::string();
  }();
  return root;
}

// Callers pass the root as an argument, so preparing it is finished before the timed loop begins.
void load_from(benchmark::State& state, const std::string& root) {
  size_t tweaks = 0;
  for (auto _ : state) {
    // The result lives inside the loop body, so freeing the loaded catalog is timed along with
    // loading it.
    auto loaded = tweaks::load_catalog_from(root, true);
    if (!loaded) {
      state.SkipWithError(loaded.error().c_str());
      return;
    }
    tweaks = loaded->tweaks.size();
  }
  state.counters["tweaks"] = static_cast<double>(tweaks);
  // Items are tweaks, not loads: 10 iterations over 2,000 tweaks count as 20,000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tweaks));
}

void BM_LoadStarterCatalog(benchmark::State& state) { load_from(state, starter_root()); }
BENCHMARK(BM_LoadStarterCatalog)->Unit(benchmark::kMillisecond);

void BM_LoadGeneratedCatalog2000(benchmark::State& state) { load_from(state, generated_root()); }
BENCHMARK(BM_LoadGeneratedCatalog2000)->Unit(benchmark::kMillisecond);

// The command as the page calls it, on the starter catalog: search, elevation probe, load, swap.
void BM_LoadCatalogCommand(benchmark::State& state) {
  // The result is dropped; the call sets up the sandbox and does the first resolution outside the
  // timing.
  starter_root();
  // One state serves all iterations, so from the second on the command runs against what the
  // previous one left.
  tweaks::AppState app;
  for (auto _ : state) {
    auto reply = tweaks::load_catalog(app, {std::nullopt, &shell::tweak_payload()});
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      return;
    }
  }
}
BENCHMARK(BM_LoadCatalogCommand)->Unit(benchmark::kMillisecond);

}  // namespace
