// Unpacking a tweak archive of realistic size: about 1,800 small script files, 22 MB in all.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "scratch_folder.h"
#include "shell/data_dir.h"
#include "shell/payload_archive.h"
#include "shell/payloads.h"
#include "stored_zip.h"

namespace fs = std::filesystem;
using namespace quorvant;

namespace {

constexpr int FILES = 1800;
// 22 MiB is 23,068,672 bytes. Split over 1,800 scripts by integer division, each gets 12,815
// bytes, and the remainder of 1,672 bytes is dropped.
constexpr size_t TOTAL_BYTES = 22u << 20;

// Script-like text: repeated commands with varying keys and values, as the catalog's scripts are.
std::string script_text(std::mt19937& rng, size_t size) {
  static const char* lines[] = {
      "reg add \"HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection\" /v AllowTelemetry /t REG_DWORD /d ",
      "sc config DiagTrack start= disabled\r\n",
      "schtasks /Change /TN \"\\Microsoft\\Windows\\Application Experience\\ProgramDataUpdater\" /Disable\r\n",
      "if errorlevel 1 echo [не вышло] \r\n",
      "echo Готово.\r\n"};
  std::string out = "@echo off\r\nchcp 65001 >nul\r\n";
  while (out.size() < size) {
    // The raw generator output is reduced with %, not passed through a standard distribution,
    // whose results differ between libraries. The same seed thus gives the same text everywhere.
    out += lines[rng() % std::size(lines)];
    out += std::to_string(rng() % 100000) + " /f\r\n";
  }
  // The loop stops at or past `size`, so the surplus is cut off here. The cut may fall inside a
  // line or a multi-byte character, which does no harm because the text is only packed and
  // unpacked, not run.
  out.resize(size);
  return out;
}

// Holds the same archive in two forms. `xz` is what the decoders read, and `zip` is both the input
// of the unzip reference and the unpacked size from which the throughputs are computed.
struct Archive {
  std::string xz;
  std::string zip;
  Archive() {
    // The fixed seed makes the archive the same in each run, so that figures from different runs
    // can be compared.
    std::mt19937 rng(42);
    tools::StoredZipWriter writer;
    writer.add("tweaks/catalog.json", std::string(400000, ' '));
    for (int i = 0; i < FILES; ++i) {
      // i % 18 spreads the scripts over 18 folders of 100 files each: script 19 goes into folder
      // 1. The Cyrillic names put non-ASCII paths through the unpacking as well.
      std::string name = "tweaks/Категория " + std::to_string(i % 18) + "/твик " + std::to_string(i) + ".bat";
      writer.add(name, script_text(rng, TOTAL_BYTES / FILES));
    }
    zip = writer.finish();
    xz = tools::xz_compress(zip);
  }
};

// Built on the first call and kept until exit. Callers fetch it before their timed loop, and the
// spans that `bytes` makes of it stay valid throughout.
const Archive& archive() {
  static const Archive a;
  return a;
}

// A view without a copy: the string must outlive the span and stay unchanged.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

void BM_XzDecode(benchmark::State& state) {
  const Archive& a = archive();
  for (auto _ : state) benchmark::DoNotOptimize(shell::xz_decompress(bytes(a.xz)));
  // Counted in decompressed bytes, as in the other benchmarks of this file, so the
  // bytes_per_second columns can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.zip.size()));
}
BENCHMARK(BM_XzDecode)->Unit(benchmark::kMillisecond);

void BM_UnpackTweakArchive(benchmark::State& state) {
  const Archive& a = archive();
  const fs::path& dir = bench::scratch_folder();
  platform::set_env("QUORVANT_MACHINE", (dir / "machine").string());
  platform::set_env("LOCALAPPDATA", (dir / "local").string());
  fs::create_directories(dir / "local");
  // Has to follow the two set_env calls, since the paths are resolved from those variables.
  shell::resolve_start_up_paths();
  shell::EmbeddedPayload payload{"0123456789abcdef", bytes(a.xz), {}};
  for (auto _ : state) {
    if (!shell::unpacked_tweak_payload(payload)) state.SkipWithError("unpacking failed");
    state.PauseTiming();
    // The unpacked copy is deleted outside the measured time, so that the next iteration has to
    // write the files again and does not find them in place.
    fs::remove_all(dir / "local/Quorvant/portable");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.zip.size()));
  // The extra item is catalog.json, which makes 1,801 files per iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (FILES + 1)));
  state.counters["xz_MB"] = static_cast<double>(a.xz.size()) / (1 << 20);
}
BENCHMARK(BM_UnpackTweakArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The reference tools on the same payload, as separate processes: `xz -dc` alone, and `unzip` of
// the decompressed archive into a fresh folder. Their sum is the work of `xz -dc | unzip`.
const fs::path& reference_files() {
  // Both files are written once, by whichever reference benchmark runs first. The results of the
  // writes are not checked here; a missing file shows up as a failed command in `run_shell`.
  static const fs::path dir = [] {
    const Archive& a = archive();
    fs::path d = bench::scratch_folder() / "reference";
    fs::create_directories(d);
    (void)platform::write_file((d / "payload.zip.xz").string(), a.xz);
    (void)platform::write_file((d / "payload.zip").string(), a.zip);
    return d;
  }();
  return dir;
}

// The command goes through the system's shell, so the time of each iteration includes the start of
// the shell and of the tool. Callers put paths in single quotes to keep spaces in them intact.
void run_shell(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_XzDcReference(benchmark::State& state) {
  const fs::path& d = reference_files();
  for (auto _ : state) run_shell(state, "xz -dc '" + (d / "payload.zip.xz").string() + "' > /dev/null");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive().zip.size()));
}
BENCHMARK(BM_XzDcReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_UnzipReference(benchmark::State& state) {
  const fs::path& d = reference_files();
  for (auto _ : state) {
    run_shell(state, "unzip -qo '" + (d / "payload.zip").string() + "' -d '" + (d / "out").string() + "'");
    state.PauseTiming();
    // Keeps each run an extraction into an absent folder, as in the unpacking benchmark above; -o
    // only stops unzip from asking before it overwrites.
    fs::remove_all(d / "out");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive().zip.size()));
}
BENCHMARK(BM_UnzipReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
