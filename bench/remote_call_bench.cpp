// service_call between maintenance mode and the helper side in one process, over the TCP path
// (connect by address) and the QUIC path the pairing code's search finds ("lan": two loopback
// STUN responders and a loopback DHT swarm): "ping" round trips and a 4 MiB result, each with
// its median and 95th percentile. The owner's page is a listener that allows every helper and
// answers "ping" as the page does, "status" with a catalog-like list of 4 MiB and "measure" with
// a 4 MiB string. Each QUIC median is set beside the TCP one (x_tcp).
// Run it inside a namespace of its own: tests/support/net-frame tests/p2p/peers/hosts <bench>.
#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "support/dht_swarm.h"
#include "remote/account.h"
#include "remote/commands.h"
#include "remote/host_info.h"
#include "remote/host_mode.h"
#include "remote/host_state.h"
#include "maintenance_bench.h"
#include "reference.h"
#include "shell/background.h"
#include "shell/command.h"
#include "shell/events.h"
#include "stun_responder.h"

namespace {

using namespace quorvant;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::OWNER_LOGIN;
using bench::OWNER_PASSWORD;
using bench::wait_until;

constexpr size_t RESULT_BYTES = 4 << 20;

enum class Path { tcp, lan };
const char* path_text(Path path) { return path == Path::tcp ? "tcp" : "lan"; }

// A catalog-like answer: tweak entries up to 4 MiB of JSON text.
Json big_list() {
  Json items = Json::array();
  size_t bytes = 2;
  for (int n = 0; bytes < RESULT_BYTES; ++n) {
    Json item = {{"id", "tweak-" + std::to_string(100000 + n)},
                 {"status", n % 3 ? "applied" : "default"},
                 {"level", "recommended"},
                 {"options", {{"mode", "balanced"}, {"value", std::to_string(n)}}}};
    bytes += core::to_compact(item).size() + 1;
    items.push_back(std::move(item));
  }
  return items;
}

// The owner's PC in maintenance mode and the helper's one session, set up once.
class Road {
 public:
  Road() : list_(big_list()), text_(std::string(RESULT_BYTES - 2, 'x')) {
    platform::unset_env("QUORVANT_ELEVATED");
    if (error_ = bench::enter_scratch_machine(); !error_.empty()) return;
    if (auto started = start_peers(); !started) {
      error_ = started.error();
      return;
    }
    remote::register_remote_commands();
    if (auto account = remote::set_login_and_password(OWNER_LOGIN, OWNER_PASSWORD, std::nullopt); !account) {
      error_ = account.error();
      return;
    }
    play_owner_page();
    if (auto started = start_host(); !started) error_ = started.error();
  }
  ~Road() {
    (void)shell::invoke_command("service_disconnect", Json::object());
    remote::host_stop_for_exit();
    shell::stop_all_background();
  }

  const std::string& error() const { return error_; }

  // The helper's session over `path`; the open one is ended first when it runs over the other.
  std::expected<void, std::string> use(Path path) {
    if (!error_.empty()) return std::unexpected(error_);
    if (current_ == path) return {};
    if (current_) {
      (void)shell::invoke_command("service_disconnect", Json::object());
      current_.reset();
      // The host admits the next helper once the last one's session has ended.
      if (!wait_until([] { return !host_busy(); }, 60s)) return std::unexpected("the host kept the old session");
    }
    Json args = {{"addr", path == Path::tcp ? "127.0.0.1:" + std::to_string(port_) : ""},
                 {"code", code_}, {"login", OWNER_LOGIN}, {"password", OWNER_PASSWORD}};
    auto connected = shell::invoke_command("service_connect", args);
    if (!connected) return std::unexpected("service_connect: " + connected.error());
    if ((*connected)["path"] != path_text(path))
      return std::unexpected("connected over " + core::to_compact((*connected)["path"]));
    current_ = path;
    return {};
  }

 private:
  std::expected<void, std::string> start_peers() {
    for (const char* ip : {"127.0.0.31", "127.0.0.32"}) {
      stun_.push_back(std::make_unique<testing::StunResponder>(
          platform::SockAddr{*platform::IpAddress::parse(ip), 0}, testing::StunScript{}));
    }
    auto swarm = ::quorvant::testing::DhtSwarm::start(8);
    if (!swarm) return std::unexpected("DHT swarm: " + swarm.error());
    swarm_ = std::make_unique<::quorvant::testing::DhtSwarm>(std::move(*swarm));
    Json settings = {{"stunServers", Json::array({stun_[0]->address().to_string(), stun_[1]->address().to_string()})},
                     {"resolverV4", "127.0.0.1:53"}, {"resolverV6", "[::1]:53"},
                     {"igdRootUrl", "http://127.0.0.1:9/igd.xml"},
                     {"dhtBootstrap", Json::array({swarm_->addresses().front()})}, {"dhtTestNetwork", true}};
    auto dir = bench::scratch_folder() / "appdata" / "Quorvant";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto written = platform::write_file((dir / "net_settings.json").string(), core::to_compact(settings));
    if (!written) return std::unexpected("net_settings.json: " + written.error());
    return {};
  }

  // The owner's page: every helper allowed, "ping" answered as the page does, "status" and
  // "measure" with 4 MiB, the rest refused. Each answer is built in place with one copy of the
  // big value, as the page's parsed answer would be.
  void play_owner_page() {
    consent_ = shell::listen_event("service-request", [](const Json& request) {
      answer(request, {{"allow", true}, {"policy", "ask"}});
    });
    commands_ = shell::listen_event("service-cmd", [this](const Json& request) {
      if (request["cmd"] == "ping") return answer(request, {{"ok", true}, {"result", {{"pong", true}}}});
      if (request["cmd"] == "status") return answer_with(request, list_);
      if (request["cmd"] == "measure") return answer_with(request, text_);
      answer(request, {{"ok", false}, {"error", "не выполнено"}});
    });
  }
  static void answer(const Json& request, Json value) {
    (void)shell::invoke_command("service_ui_reply", Json{{"reqId", request["reqId"]}, {"value", std::move(value)}});
  }
  static void answer_with(const Json& request, const Json& result) {
    Json args = {{"reqId", request["reqId"]}};
    args["value"]["ok"] = true;
    args["value"]["result"] = result;
    (void)shell::invoke_command("service_ui_reply", args);
  }

  // Maintenance mode on, and its record published on the swarm.
  std::expected<void, std::string> start_host() {
    auto status = shell::invoke_command("service_host_start", Json{{"login", OWNER_LOGIN}, {"password", OWNER_PASSWORD}});
    if (!status) return std::unexpected("service_host_start: " + status.error());
    port_ = (*status)["port"].get<std::uint16_t>();
    code_ = (*status)["code"].get<std::string>();
    auto internet = [] { return remote::host_info_snapshot().internet; };
    if (!wait_until([&] { auto now = internet(); return !now || now->state != "starting"; }, 120s) || !internet() ||
        internet()->state != "ready")
      return std::unexpected("the internet mode did not become ready");
    return {};
  }

  static bool host_busy() {
    auto& slot = remote::host_slot();
    std::lock_guard held(slot.mutex);
    return slot.value && slot.value->shared->busy.load();
  }

  Json list_;
  Json text_;
  std::string error_;
  std::vector<std::unique_ptr<testing::StunResponder>> stun_;
  std::unique_ptr<::quorvant::testing::DhtSwarm> swarm_;
  shell::EventListener consent_, commands_;
  std::uint16_t port_ = 0;
  std::string code_;
  std::optional<Path> current_;
};

// Made at the first benchmark that needs it and ended by main, while the statics the session and
// the mode use still live.
std::optional<Road>& road_slot() {
  static std::optional<Road> slot;
  return slot;
}
Road& road() {
  if (!road_slot()) road_slot().emplace();
  return *road_slot();
}

// Times each `service_call` of `cmd`; the median and 95th percentile as counters in `unit` seconds.
void time_calls(benchmark::State& state, Path path, const char* cmd, double unit, const char* suffix) {
  if (auto ready = road().use(path); !ready) return state.SkipWithError(ready.error().c_str());
  const Json args = {{"cmd", cmd}, {"args", Json::object()}};
  std::vector<double> samples;
  for (auto _ : state) {
    auto began = Clock::now();
    auto answer = shell::invoke_command("service_call", args);
    double took = std::chrono::duration<double>(Clock::now() - began).count();
    if (!answer) return state.SkipWithError(("service_call: " + answer.error()).c_str());
    benchmark::DoNotOptimize(answer);
    state.SetIterationTime(took);
    samples.push_back(took);
  }
  auto at = [&](double q) { return bench::quantile(samples, q) / unit; };
  state.counters[std::string("p50_") + suffix] = at(0.5);
  state.counters[std::string("p95_") + suffix] = at(0.95);
  // The QUIC path's median beside the TCP path's, which runs first (x_tcp).
  bench::remember(std::string(path_text(path)) + " " + cmd, at(0.5));
  if (path == Path::lan) bench::report_ratio(state, "x_tcp", at(0.5), std::string("tcp ") + cmd);
}

void BM_ServiceCallPing(benchmark::State& state, Path path) { time_calls(state, path, "ping", 1e-6, "us"); }
BENCHMARK_CAPTURE(BM_ServiceCallPing, tcp, Path::tcp)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServiceCallPing, lan, Path::lan)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A 4 MiB result: the owner's page, both sides' JSON, the session's chunking and the link.
// "status" brings back the list of ~45,000 entries, "measure" one string (the link's share).
void BM_ServiceCall4MiBList(benchmark::State& state, Path path) {
  time_calls(state, path, "status", 1e-3, "ms");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(RESULT_BYTES));
}
void BM_ServiceCall4MiBText(benchmark::State& state, Path path) {
  time_calls(state, path, "measure", 1e-3, "ms");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(RESULT_BYTES));
}
BENCHMARK_CAPTURE(BM_ServiceCall4MiBList, tcp, Path::tcp)
    ->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServiceCall4MiBList, lan, Path::lan)
    ->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServiceCall4MiBText, tcp, Path::tcp)
    ->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServiceCall4MiBText, lan, Path::lan)
    ->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmarks(argc, argv, [] { road_slot().reset(); });
}
