// Wall time of the command-line update modes, each a cold start of the program, beside curl on the
// same loopback server: --update-check against curl fetching the manifest and its signature, and
// --update-download of a 64 MiB installer against curl -o followed by sha256sum of the file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/json.h"
#include "core/sha256.h"
#include "platform/winsim/pe_writer.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/http_test_server.h"

namespace fs = std::filesystem;
using namespace quorvant;

namespace {

constexpr size_t INSTALLER_SIZE = 64ull << 20;
const std::string EXE = QUORVANT_TEST_KEY_EXE;

// The first element is both the program to start and the first word of its command line, so argv
// must not be empty. A non-zero exit still comes back as a value; callers check exit_code
// themselves.
std::expected<platform::CapturedOutput, std::string> run(const std::vector<std::string>& argv) {
  return platform::run_captured({argv.front(), core::build_command_line(argv).value_or(""), {}});
}

// A data directory, a machine root and an update server offering a signed 64 MiB installer.
class Setup {
 public:
  // The order matters: the environment is set before the signing tool or the program is started,
  // and the installer is complete before the manifest describes it. A leftover folder of the same
  // pid is removed first.
  Setup() {
    root_ = fs::temp_directory_path() / ("quorvant-update-bench-" + std::to_string(platform::current_pid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "local");
    platform::set_env("QUORVANT_MACHINE", (root_ / "machine").string());
    platform::set_env("LOCALAPPDATA", (root_ / "local").string());
    platform::set_env("QUORVANT_UPDATE_URL", server_.url("/update/"));
    pe::VersionResource resource;
    resource.strings = {{"ProductName", "Quorvant"}, {"ProductVersion", "0.7.0"}};
    std::string installer = pe::make_executable(resource);
    // Padding brings the small executable to exactly 67,108,864 bytes. It comes before the
    // installer is served and hashed, so the manifest's sha256 and size describe the very bytes a
    // client downloads.
    installer.resize(INSTALLER_SIZE, '\x5A');
    server_.set(installer_path(), {.body = installer});
    Json manifest = {{"product", "Quorvant"}, {"channel", "stable"}, {"version", "0.7.0"}, {"date", "2025-03-01"},
                     {"setup", {{"url", installer_url()}, {"sha256", core::sha256_hex(installer)}, {"size", installer.size()}}},
                     {"notes", "https://quorvant.app/notes/0.7.0"}, {"downloadPage", "https://quorvant.app/download"}};
    // This one string is both written out for signing and served as stable.json. Formatting the
    // manifest a second time for either use could give bytes the signature does not cover.
    std::string body = core::to_pretty(manifest);
    fs::path file = root_ / "stable.json";
    (void)platform::write_file(file.string(), body);
    // The tool gets the private key and the manifest's path; its signature is then read from the
    // same path with .sig added.
    auto signed_ = run({SIGN_MANIFEST_TOOL, UPDATE_TEST_PRIVATE_KEY, file.string()});
    if (!signed_ || signed_->exit_code != 0) throw std::runtime_error("sign-manifest failed");
    server_.set("/update/stable.json", {.body = body});
    server_.set("/update/stable.json.sig", {.body = platform::read_file(file.string() + ".sig").value_or("")});
  }
  ~Setup() {
    // The error code keeps a failed removal from throwing out of the destructor, which would end
    // the process.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string installer_path() const { return "/files/Quorvant-0.7.0-Setup.exe"; }
  std::string installer_url() const { return server_.url(installer_path()); }
  std::string url(const std::string& path) const { return server_.url(path); }
  fs::path root() const { return root_; }

 private:
  fs::path root_;
  testing::HttpTestServer server_;
};

// Built at the first call and shared by the benchmarks that follow, so the installer is made,
// hashed and signed once, and the server stays up until exit.
Setup& setup() {
  static Setup s;
  return s;
}

void expect_ok(benchmark::State& state, const std::expected<platform::CapturedOutput, std::string>& ran) {
  if (!ran || ran->exit_code != 0) state.SkipWithError(ran ? (ran->out + ran->err).c_str() : ran.error().c_str());
}

void BM_UpdateCheckProgram(benchmark::State& state) {
  // Called for its effects, the environment and the running server, and ahead of the loop so that
  // building them is not timed.
  setup();
  for (auto _ : state) expect_ok(state, run({EXE, "--update-check"}));
}

void BM_UpdateCheckCurl(benchmark::State& state) {
  std::string manifest = setup().url("/update/stable.json");
  // One curl process fetches both files, each -o belonging to one address. With -f an HTTP error
  // gives a non-zero exit, which expect_ok reports.
  for (auto _ : state) expect_ok(state, run({"curl", "-sSf", "-o", "/dev/null", manifest, "-o", "/dev/null", manifest + ".sig"}));
}

void BM_UpdateDownloadProgram(benchmark::State& state) {
  expect_ok(state, run({EXE, "--update-check"}));  // the download needs a checked manifest
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass starts without this folder and whatever an earlier run left in it; the timer is
    // paused so the deletion does not count.
    fs::remove_all(setup().root() / "local" / "Quorvant" / "Update");
    state.ResumeTiming();
    expect_ok(state, run({EXE, "--update-download"}));
  }
}

void BM_UpdateDownloadCurlAndSha256sum(benchmark::State& state) {
  // The file lies under the setup's root, so it goes when that folder is removed.
  std::string file = (setup().root() / "curl-download.exe").string();
  for (auto _ : state) {
    expect_ok(state, run({"curl", "-sSf", "-o", file, setup().installer_url()}));
    expect_ok(state, run({"sha256sum", file}));
  }
}

BENCHMARK(BM_UpdateCheckProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateCheckCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
// Ten passes are fixed here and for the curl pair below, so both sides do the same number of 64
// MiB downloads; the two checks above leave the count to the library.
BENCHMARK(BM_UpdateDownloadProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_UpdateDownloadCurlAndSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
