// The installed-program list: the default machine, and a generated machine with 3,000 Uninstall
// entries across the three views and 300 Store apps, with and without the package script's run.
// Items are listed programs. Program icons for 500 programs with every PNG cached, the Base64 step
// beside coreutils base64 on the same bytes, the leftover scan of every program the default machine
// lists, and the leftover scan on a generated machine with 20,000 keys under the SOFTWARE roots,
// 1,000 services, 2,000 tasks and 5,000 Prefetch files.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/json.h"
#include "platform/env.h"
#include "scratch_folder.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "core/base64.h"
#include "platform/process.h"
#include "programs/leftover_scan.h"
#include "programs/program_icons.h"
#include "programs/program_list.h"
#include "programs/uninstall.h"
#include "shell/data_dir.h"

namespace fs = std::filesystem;
using namespace quorvant;

namespace {

const fs::path& bench_folder() {
  return bench::scratch_folder();
}

// Selects the machine for the whole process, so each benchmark must call it before it touches the
// registry or files: the one before may have selected another. The `local` folder is shared by all
// machines of this program; only the machine root changes with `name`.
void use_machine(const std::string& name) {
  fs::create_directories(bench_folder() / "local");
  platform::set_env("QUORVANT_MACHINE", (bench_folder() / name).string());
  platform::set_env("LOCALAPPDATA", (bench_folder() / "local").string());
  shell::resolve_start_up_paths();
}

// Writes 1,000 Uninstall entries into one view. The tag keeps the entries of different views
// apart, both in key and in display name: A5, B5 and C5.
void fill_view(platform::RegRoot root, platform::RegView view, const std::string& tag) {
  // The display numbers come from i * 7919 % 1000. 7919 shares no factor with 1000, so each number
  // from 0 to 999 occurs once but out of order (0, 919, 838, ...), which leaves the sort real work
  // to do.
  for (int i = 0; i < 1000; ++i) {
    auto key = platform::reg_create(root, std::string(programs::UNINSTALL_PATH) + "\\" + tag + std::to_string(i), view);
    if (!key) continue;
    (void)key->set_value("DisplayName", platform::reg_sz("Program " + tag + " " + std::to_string(i * 7919 % 1000)));
    (void)key->set_value("DisplayVersion", platform::reg_sz("1." + std::to_string(i)));
    (void)key->set_value("Publisher", platform::reg_sz("Publisher " + std::to_string(i % 40)));
    (void)key->set_value("UninstallString", platform::reg_sz("\"C:\\Program Files\\" + tag + std::to_string(i) + "\\unins000.exe\""));
    (void)key->set_value("InstallLocation", platform::reg_sz("C:\\Program Files\\" + tag + std::to_string(i) + "\\"));
    (void)key->set_value("EstimatedSize", platform::reg_dword(static_cast<std::uint32_t>(i * 1031)));
    // Every tenth entry is marked as a system component, 100 in each view and 300 in all. Windows
    // leaves such entries out of its own program list.
    if (i % 10 == 0) (void)key->set_value("SystemComponent", platform::reg_dword(1));
  }
}

// The static initialiser fills the machine once per process, on the first call. It must select the
// machine before it writes, because the registry and file calls act on the one currently selected.
void use_generated_machine() {
  static const bool made = [] {
    use_machine("generated");
    (void)platform::reg_batch([] {
      fill_view(platform::RegRoot::local_machine, platform::RegView::bits64, "A");
      fill_view(platform::RegRoot::local_machine, platform::RegView::bits32, "B");
      fill_view(platform::RegRoot::current_user, platform::RegView::bits64, "C");
    });
    // The 300 Store apps are not registry entries: they are written as a JSON array to
    // system/appx.json under the machine root.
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
  // Selected again because later calls skip the initialiser, and another benchmark may have
  // switched machines in between.
  use_machine("generated");
  (void)made;
}

// Runs `list` per iteration and reports the programs it gave.
template <class List>
void measure(benchmark::State& state, List list) {
  size_t n = 0;
  for (auto _ : state) n = list();
  // `n` is the count of the last iteration, so the item total holds as long as each run gives the
  // same number: 10 iterations of 300 programs make 3,000 items.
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
    // The list is fetched afresh in each iteration, so the sort starts from the registry's order
    // and not from a list it has already sorted.
    auto list = programs::registry_programs();
    programs::sort_programs(list);
    return list.size();
  });
}
BENCHMARK(BM_RegistryViewsGeneratedMachine)->Unit(benchmark::kMillisecond);

// Gives the same 500 programs on each call. The cache filled from one call's list therefore serves
// the list of a later call.
std::vector<programs::Program> icon_programs() {
  std::vector<programs::Program> list;
  for (int i = 0; i < 500; ++i) {
    programs::Program p;
    p.id = "HKLM|256|Generated" + std::to_string(i);
    p.name = "Generated Program " + std::to_string(i);
    p.uninstall = "x";
    p.icon = "C:\\Program Files\\Generated" + std::to_string(i) + "\\app.exe,0";
    list.push_back(p);
  }
  return list;
}

// Creates one executable per program and runs the icon step once, so that the benchmarks which
// follow find the cache filled. The machine must be selected first, since `host_path` resolves the
// Windows paths inside it.
void use_icon_machine() {
  static const bool made = [] {
    use_machine("icons");
    for (const auto& p : icon_programs()) {
      // Cuts the icon index: "C:\Program Files\Generated7\app.exe,0" becomes the path that ends in
      // app.exe. The cut is at the first comma, so the generated paths must not contain one.
      std::string exe = p.icon.substr(0, p.icon.find(','));
      // The text written below starts with "MZ" and holds the program's id, so no two of these
      // files have the same contents.
      fs::create_directories(platform::host_path(exe).parent_path());
      (void)platform::write_file(exe, "MZ" + p.id + std::string(4000, 'x'));
    }
    (void)programs::program_icons_body(icon_programs());  // fills the cache once
    return true;
  }();
  use_machine("icons");
  (void)made;
}

void BM_IconsAllCached500(benchmark::State& state) {
  use_icon_machine();
  // Built before the loop, so only the icon step is measured.
  auto list = icon_programs();
  measure(state, [&] { return programs::program_icons_body(list).size(); });
}
BENCHMARK(BM_IconsAllCached500)->Unit(benchmark::kMillisecond);

// The cached PNGs of the 500 programs, concatenated into one file for coreutils.
std::string cached_pngs_file() {
  // The PNGs exist only after this call, which fills the cache if no earlier benchmark has done
  // so.
  use_icon_machine();
  std::string all;
  // Takes every .png below the shared `local` folder. The order of a directory walk is
  // unspecified, but it does not change how many bytes there are to encode.
  for (const auto& e : fs::recursive_directory_iterator(bench_folder() / "local"))
    if (e.path().extension() == ".png") all += platform::read_file(e.path().string()).value_or("");
  // The joined file lies outside the folder that is walked, so a second call does not pick it up.
  std::string file = (bench_folder() / "pngs.bin").string();
  (void)platform::write_file(file, all);
  return file;
}

void BM_Base64CachedPngs(benchmark::State& state) {
  // Read before the loop, so this benchmark times the encoding alone, whereas the coreutils
  // process reads the file itself each time.
  std::string bytes = platform::read_file(cached_pngs_file()).value_or("");
  for (auto _ : state) benchmark::DoNotOptimize(core::base64_encode(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64CachedPngs)->Unit(benchmark::kMillisecond);

// coreutils on the same bytes (one process per iteration, its start included).
void BM_CoreutilsBase64CachedPngs(benchmark::State& state) {
  std::string file = cached_pngs_file();
  // The size is needed only for the throughput; if it cannot be read, the rate is reported as 0.
  auto size = platform::file_size(file).value_or(0);
  // -w0 turns off line wrapping, so the output is one unbroken line.
  for (auto _ : state) benchmark::DoNotOptimize(platform::run_captured({"/usr/bin/base64", "base64 -w0 " + file, {}}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CoreutilsBase64CachedPngs)->Unit(benchmark::kMillisecond);

// One scan of each listed program with the executable names its uninstall would give; items are
// scans.
void BM_ScanLeftoversDefaultMachine(benchmark::State& state) {
  use_machine("default");
  const std::vector<programs::Program> listed = programs::list_programs();
  // Runs parallel to `listed`: exes[i] belongs to listed[i]. The names are gathered before the
  // loop to keep that work out of the scan's time.
  std::vector<std::vector<std::string>> exes;
  for (const programs::Program& p : listed) exes.push_back(programs::program_exe_names(p));
  size_t found = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the counter gives the leftovers of one pass over all programs
    // and not a sum that grows with the iterations.
    found = 0;
    for (size_t i = 0; i < listed.size(); ++i) found += programs::scan_leftovers_body(listed[i], exes[i]).size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * listed.size()));
  state.counters["programs"] = static_cast<double>(listed.size());
  state.counters["leftovers"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanLeftoversDefaultMachine)->Unit(benchmark::kMillisecond);

// Fills the registry, the task list and the Prefetch folder of the machine selected at the time,
// so "scan" must be selected before the call. The task file's path names that folder outright.
void fill_scan_machine() {
  (void)platform::reg_batch([] {
    using platform::RegRoot;
    for (int i = 0; i < 20000; ++i) {
      // i % 3 picks the place: 0 the user's SOFTWARE, 1 the machine's SOFTWARE, 2 its WOW6432Node
      // branch, which makes 6,667, 6,667 and 6,666 keys. i = 7 gives "Vendor7 Product7" under the
      // machine's SOFTWARE. Each of the 500 vendor names occurs on 40 keys.
      RegRoot root = i % 3 == 0 ? RegRoot::current_user : RegRoot::local_machine;
      std::string base = i % 3 == 2 ? "SOFTWARE\\WOW6432Node\\" : "SOFTWARE\\";
      (void)platform::reg_create(root, base + "Vendor" + std::to_string(i % 500) + " Product" + std::to_string(i));
    }
    // Each service has a folder of its own but the same file name: GenSvc7 runs "C:\Program
    // Files\Svc7\svc.exe".
    for (int i = 0; i < 1000; ++i) {
      auto key = platform::reg_create(RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\GenSvc" + std::to_string(i));
      if (key)
        (void)key->set_value("ImagePath", platform::reg_expand_sz("\"C:\\Program Files\\Svc" + std::to_string(i) + "\\svc.exe\" -k"));
    }
  });
  Json tasks = Json::array();
  for (int i = 0; i < 2000; ++i)
    tasks.push_back({{"path", "\\Gen\\Task" + std::to_string(i)}, {"enabled", true},
                     {"actions", Json::array({{{"execute", "C:\\Tools\\t" + std::to_string(i) + ".exe"}, {"arguments", "/run"}}})}});
  (void)platform::write_file((bench_folder() / "scan" / "tasks.json").string(), core::to_pretty(Json{{"tasks", tasks}}));
  fs::path prefetch = platform::host_path("C:\\Windows\\Prefetch");
  fs::create_directories(prefetch);
  // The files are empty, so they carry only their names, such as TOOL7.EXE-1A2B3C4D.pf.
  for (int i = 0; i < 5000; ++i)
    (void)platform::write_file((prefetch / ("TOOL" + std::to_string(i) + ".EXE-1A2B3C4D.pf")).string(), "");
}

void BM_ScanLeftoversGeneratedMachine(benchmark::State& state) {
  static const bool made = [] {
    use_machine("scan");
    fill_scan_machine();
    return true;
  }();
  (void)made;
  use_machine("scan");
  // This program is made to meet the generated data at number 7. Its name equals a SOFTWARE key,
  // its publisher is the start of 40 key names, and its install folder holds the executable of
  // GenSvc7. Of the names passed to the scan, tool7.exe corresponds to one Prefetch file, while
  // svc.exe is the file name in all 1,000 services.
  programs::Program p;
  p.id = "HKLM|256|Vendor7 Product7";
  p.name = "Vendor7 Product7";
  p.publisher = "Vendor7";
  p.install_location = "C:\\Program Files\\Svc7";
  p.uninstall = "x";
  p.key = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vendor7";
  measure(state, [&] { return programs::scan_leftovers_body(p, {"tool7.exe", "svc.exe"}).size(); });
}
BENCHMARK(BM_ScanLeftoversGeneratedMachine)->Unit(benchmark::kMillisecond);

}  // namespace
