// Download rate of the fan driver's setup: a 60 MiB asset from a loopback HTTPS release service,
// through the product's HTTP client (the limits and memory cap of the installation) and through
// the curl command line on the same server. Compare the bytes_per_second columns.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/command_line.h"
#include "hardware/pawnio.h"
#include "platform/env.h"
#include "platform/process.h"
#include "shell/http_agent.h"
#include "support/http_test_server.h"

namespace fs = std::filesystem;
using namespace quorvant;

namespace {

// 60 * 1,048,576 = 62,914,560 bytes, the exact length that a complete download must have.
constexpr size_t ASSET_SIZE = 60ull << 20;
constexpr char ASSET_PATH[] = "/pawnio-pub/PawnIO.Setup/releases/download/v2.0.1/PawnIO_setup.exe";

// Owns the folder, the certificate and the server as one unit. The certificate files live in the
// folder and the server is built from the certificate, so the constructor makes them in that order
// and the destructor stops the server before it deletes the folder.
class Service {
 public:
  Service() : dir_(fs::temp_directory_path() / ("quorvant-pawnio-bench-" + std::to_string(platform::current_pid()))) {
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // curl inherits this environment and would send the loopback request to a proxy named in it,
    // so the variables go before any transfer starts.
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      platform::unset_env(var);
    certificate_ = testing::make_test_certificate(dir_);
    server_ = std::make_unique<testing::HttpTestServer>(certificate_);
    server_->set(ASSET_PATH, {.body = std::string(ASSET_SIZE, '\x5A')});
  }
  ~Service() {
    server_.reset();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string url() const { return server_->url(ASSET_PATH); }
  const std::string& ca_file() const { return certificate_.cert_file; }

 private:
  fs::path dir_;
  testing::TestCertificate certificate_;
  std::unique_ptr<testing::HttpTestServer> server_;
};

Service& service() {
  static Service s;
  return s;
}

void BM_ProductClient(benchmark::State& state) {
  shell::HttpAgent agent;
  agent.head_timeout = std::chrono::seconds(180);
  agent.total_timeout = std::chrono::seconds(180);
  agent.user_agent = hardware::PAWNIO_USER_AGENT;
  agent.ca_file = service().ca_file();
  for (auto _ : state) {
    std::string body;
    auto got = shell::http_get(agent, service().url(), [&](std::string_view piece) -> std::expected<void, std::string> {
      // The room left is compared, not the sum. `body` never grows past the limit because each
      // piece is tested before it is appended, so the subtraction cannot wrap. With a limit of 100
      // and 90 bytes held, a piece of 11 is refused and one of 10 still fits.
      if (piece.size() > hardware::PAWNIO_BODY_LIMIT - body.size()) return std::unexpected("too large");
      body.append(piece);
      return {};
    });
    if (!got || body.size() != ASSET_SIZE) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ASSET_SIZE));
}

void BM_CurlCommandLine(benchmark::State& state) {
  // -f turns an HTTP error status into a non-zero exit code, which the loop checks. The body goes
  // to /dev/null, while the product's client above collects it in memory.
  std::vector<std::string> argv{"curl", "-sSf", "--cacert", service().ca_file(), "-o", "/dev/null", service().url()};
  for (auto _ : state) {
    auto ran = platform::run_captured({"curl", core::build_command_line(argv).value_or(""), {}});
    if (!ran || ran->exit_code != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ASSET_SIZE));
}

BENCHMARK(BM_ProductClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
