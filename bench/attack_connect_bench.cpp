// The real helper's time to a session with maintenance mode (connect, handshake, hello, the
// owner's consent answered at once, accept) while other addresses attack the mode, beside the
// same without attack: over TCP with dripping handshakes, replayed first messages between wrong
// codes, and wrong codes from 300 sources; over QUIC with connections that open no stream and
// with half-open handshakes that answer Retry; and from 40 or 64 sources holding one each, all
// sorting after the helper's address. Each reports its median and 95th percentile in
// milliseconds, each as a multiple of the same path's figure without attack in the same run
// (x_p50, x_p95), how many connects failed, and the machine's load average when it ended.
// Run it inside a namespace of its own: tests/support/net-frame tests/p2p/peers/hosts <bench>.
#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "attack_peers.h"
#include "core/json.h"
#include "maintenance_bench.h"
#include "p2p/pairing_keys.h"
#include "p2p/quic_stream.h"
#include "reference.h"
#include "remote/account.h"
#include "remote/commands.h"
#include "remote/handshake.h"
#include "remote/host_mode.h"
#include "remote/host_state.h"
#include "remote/noise.h"
#include "shell/background.h"
#include "shell/command.h"
#include "shell/events.h"
#include "support/tcp_pair.h"

namespace {

using namespace quorvant;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Rounds per figure, spread over about ten seconds of the attack after its start-up, and the gap
// between a dripping handshake's bytes.
constexpr int ROUNDS = 24;
constexpr auto ROUND_GAP = 400ms;
constexpr auto ATTACK_START = 3s;
constexpr auto DRIP_GAP = 4s;
constexpr const char* WRONG_CODE = "AAAA-BBBB-CCCC-DDDD";
const Json HELLO = {{"hello", true}, {"login", "anna"}, {"cabinet", "ABCDEFGHIJKLMNO"}, {"pc", "DESKTOP-HELP"}};

enum class Path { tcp, quic };

bool send_all(platform::TcpStream& stream, core::ByteView bytes) {
  while (!bytes.empty()) {
    auto n = stream.send(bytes);
    if (!n || *n == 0) return false;
    bytes = bytes.subspan(*n);
  }
  return true;
}

// Handshake message 1 as a helper with `key` makes it, framed.
core::Bytes first_frame(const p2p::Key32& key) {
  remote::NnPsk0Handshake noise(remote::NoiseRole::initiator, key);
  core::Bytes message = noise.write_message(core::as_bytes(remote::PROTOCOL_ID)).value();
  core::Bytes frame(2 + message.size());
  frame[0] = static_cast<std::uint8_t>(message.size() >> 8);
  frame[1] = static_cast<std::uint8_t>(message.size());
  std::copy(message.begin(), message.end(), frame.begin() + 2);
  return frame;
}

// Sends `frame` from `source` and waits until the host closes the connection, or with
// `until_answer` until it answers.
void send_and_wait_close(const std::string& source, std::uint16_t port, core::ByteView frame, bool until_answer = false) {
  auto stream = testing::connect_from(source, {"127.0.0.1", port});
  if (!stream || !send_all(*stream, frame)) return;
  (void)stream->set_receive_timeout(20000);
  std::uint8_t buffer[64];
  while (true) {
    auto n = stream->receive(buffer);
    if (!n || *n == 0 || until_answer) return;
  }
}

// Maintenance mode on, the owner's page allowing every helper at once.
class Host {
 public:
  Host() {
    if (error_ = bench::enter_scratch_machine(); !error_.empty()) return;
    const auto& root = bench::scratch_folder();
    Json settings = {{"stunServers", Json::array({"127.0.0.1:9"})}, {"resolverV4", "127.0.0.1:9"},
                     {"resolverV6", "[::1]:9"}, {"igdRootUrl", "http://127.0.0.1:9/igd.xml"}, {"dhtBootstrap", Json::array()}};
    std::filesystem::create_directories(root / "appdata" / "Quorvant");
    (void)platform::write_file((root / "appdata" / "Quorvant" / "net_settings.json").string(), core::to_compact(settings));
    remote::register_remote_commands();
    if (auto account = remote::set_login_and_password(bench::OWNER_LOGIN, bench::OWNER_PASSWORD, std::nullopt); !account) {
      error_ = account.error();
      return;
    }
    consent_ = shell::listen_event("service-request", [](const Json& request) {
      (void)shell::invoke_command("service_ui_reply",
                                  Json{{"reqId", request["reqId"]}, {"value", {{"allow", true}, {"policy", "ask"}}}});
    });
    auto status = shell::invoke_command("service_host_start", Json{{"login", bench::OWNER_LOGIN}, {"password", bench::OWNER_PASSWORD}});
    if (!status) {
      error_ = "service_host_start: " + status.error();
      return;
    }
    tcp_port_ = (*status)["port"].get<std::uint16_t>();
    code_ = (*status)["code"].get<std::string>();
    psk_ = p2p::derive_pairing_key(code_).psk;
    wrong_psk_ = p2p::derive_pairing_key(WRONG_CODE).psk;
    auto& slot = remote::host_slot();
    std::lock_guard held(slot.mutex);
    if (!slot.value || !slot.value->internet) {
      error_ = "the internet mode did not start";
      return;
    }
    udp_port_ = slot.value->internet->endpoint->local_address().port;
    shared_ = slot.value->shared;
  }
  ~Host() {
    remote::host_stop_for_exit();
    shell::stop_all_background();
  }

  const std::string& error() const { return error_; }
  std::uint16_t tcp_port() const { return tcp_port_; }
  p2p::SockAddr quic_address() const { return {*platform::IpAddress::parse("127.0.0.1"), udp_port_}; }
  const p2p::Key32& psk() const { return psk_; }
  const p2p::Key32& wrong_psk() const { return wrong_psk_; }

  // The helper from 127.0.0.1 to its accept; the seconds it took, or why it failed.
  std::expected<double, std::string> connect(Path path) {
    if (!bench::wait_until([&] { return !shared_->busy.load(); }, 60s)) return std::unexpected("the last session stayed");
    auto began = Clock::now();
    auto transport = open(path);
    if (!transport) return std::unexpected(transport.error());
    auto session = remote::initiator_handshake(std::move(*transport), psk_);
    if (!session) return std::unexpected("handshake: " + session.error().text);
    if (!remote::send_message(*session, HELLO)) return std::unexpected("hello not sent");
    auto accept = remote::recv_message(*session, 95s);
    if (!accept || !*accept || (**accept)["ok"] != true) return std::unexpected("no accept");
    double took = std::chrono::duration<double>(Clock::now() - began).count();
    (void)remote::send_message(*session, Json{{"bye", true}});
    session->close();
    return took;
  }

 private:
  std::expected<std::unique_ptr<p2p::Transport>, std::string> open(Path path) {
    if (path == Path::tcp) {
      auto stream = testing::connect_from("127.0.0.1", {"127.0.0.1", tcp_port_});
      if (!stream) return std::unexpected(stream.error());
      return std::make_unique<p2p::TcpTransport>(std::move(*stream));
    }
    auto client = p2p::fixture::endpoint_from("127.0.0.1");
    if (!client) return std::unexpected("no client endpoint");
    auto conn = client->connect(quic_address(), 20s);
    if (!conn) return std::unexpected("QUIC: " + conn.error().text);
    auto id = (*conn)->open_stream(20s);
    if (!id) return std::unexpected("stream: " + id.error().text);
    return std::make_unique<p2p::QuicStream>(client, *conn, *id);
  }

  std::string error_;
  shell::EventListener consent_;
  std::uint16_t tcp_port_ = 0, udp_port_ = 0;
  std::string code_;
  p2p::Key32 psk_{}, wrong_psk_{};
  std::shared_ptr<remote::HostShared> shared_;
};

std::optional<Host>& host_slot_for_bench() {
  static std::optional<Host> slot;
  return slot;
}
Host& host() {
  if (!host_slot_for_bench()) host_slot_for_bench().emplace();
  return *host_slot_for_bench();
}

// Attackers as threads that keep up their attack until they are stopped.
using Attack = std::vector<std::jthread>;

// A TCP handshake from `source` that announces a frame of the largest length and sends nothing of
// it yet; nothing when the connect or the announcement failed.
std::optional<platform::TcpStream> announce_full_frame(const std::string& source, std::uint16_t port) {
  auto stream = testing::connect_from(source, {"127.0.0.1", port});
  if (!stream) return std::nullopt;
  std::uint8_t start[] = {0xff, 0xff};
  if (!send_all(*stream, start)) return std::nullopt;
  return std::move(*stream);
}

// Three sources, each at its share of handshakes, announcing a full frame and dripping one byte
// into it every few seconds; each starts again when the host ends it.
Attack drip(Host& host) {
  Attack threads;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([source, port = host.tcp_port()](std::stop_token stop) {
        while (!stop.stop_requested()) {
          auto stream = announce_full_frame(source, port);
          bool open = stream.has_value();
          while (open && !stop.stop_requested()) {
            for (auto slept = 0ms; slept < DRIP_GAP && !stop.stop_requested(); slept += 100ms)
              std::this_thread::sleep_for(100ms);
            std::uint8_t byte[] = {0};
            open = send_all(*stream, byte);
          }
        }
      });
    }
  }
  return threads;
}

// Wrong codes from rotating sources; with `replay`, a replayed genuine first message between them
// (its one genuine use from an attacking source first).
Attack wrong_codes(Host& host, bool replay, int sources, int base) {
  core::Bytes wrong = first_frame(host.wrong_psk());
  core::Bytes genuine = first_frame(host.psk());
  if (replay) send_and_wait_close("127.0.1.250", host.tcp_port(), genuine, true);
  Attack threads;
  for (int worker = 0; worker < 4; ++worker) {
    threads.emplace_back([=, port = host.tcp_port()](std::stop_token stop) {
      for (int n = worker; !stop.stop_requested(); n += 4) {
        int at = n % sources;
        std::string source = "127.0." + std::to_string(base + at / 200) + "." + std::to_string(10 + at % 200);
        send_and_wait_close(source, port, replay && n % 2 ? genuine : wrong);
      }
    });
  }
  return threads;
}

// `count` loopback sources from 127.0.0.2 on, all sorting after the helper's 127.0.0.1.
std::vector<std::string> sources(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("127.0.0." + std::to_string(2 + i));
  return out;
}

// Each source keeping `per_source` QUIC connections without a stream.
Attack streamless(Host& host, int count, int per_source) {
  Attack threads;
  for (const std::string& source : sources(count)) {
    threads.emplace_back([source, per_source, to = host.quic_address()](std::stop_token stop) {
      auto endpoint = p2p::fixture::endpoint_from(source);
      if (!endpoint) return;
      std::vector<p2p::QuicConnHandle> held(per_source);
      while (!stop.stop_requested()) {
        for (auto& conn : held) {
          if (conn && !conn->wait_closed(0ns)) continue;
          auto opened = endpoint->connect(to, 5s);
          conn = opened ? *opened : nullptr;
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  return threads;
}

// Each source with `per_source` relays, starting handshakes that answer Retry and go no further.
Attack half_open(Host& host, std::vector<std::unique_ptr<p2p::fixture::HalfOpenRelay>>& relays, int count,
                 int per_source) {
  auto client = p2p::fixture::endpoint_from("127.0.0.1");
  Attack threads;
  for (const std::string& source : sources(count)) {
    for (int i = 0; i < per_source; ++i) {
      relays.push_back(std::make_unique<p2p::fixture::HalfOpenRelay>(host.quic_address(), source));
      threads.emplace_back([client, front = relays.back()->front()](std::stop_token stop) {
        while (!stop.stop_requested()) (void)client->connect(front, 2s);
      });
    }
  }
  return threads;
}

// 40 sources holding one dripping TCP handshake each, starting again when the host ends it.
Attack drip_from_40(Host& host) {
  Attack threads;
  for (const std::string& source : sources(40)) {
    threads.emplace_back([source, port = host.tcp_port()](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto stream = announce_full_frame(source, port);
        bool open = stream.has_value();
        while (open && !stop.stop_requested()) {
          std::uint8_t byte[1];
          (void)stream->set_receive_timeout(100);
          auto got = stream->receive(byte);
          open = got ? *got != 0 : got.error().kind == platform::IoErrorKind::timed_out;  // else start again
        }
      }
    });
  }
  return threads;
}

enum class Scenario { none, drip, replay, sources300, streamless, half_open, drip40, streamless40, half_open64 };

// The name of the path's figure without attack.
std::string reference_name(Path path) { return path == Path::tcp ? "tcp none" : "quic none"; }

void BM_ConnectUnderAttack(benchmark::State& state, Path path, Scenario scenario) {
  Host& h = host();
  if (!h.error().empty()) return state.SkipWithError(h.error().c_str());
  std::vector<std::unique_ptr<p2p::fixture::HalfOpenRelay>> relays;
  Attack attack;
  switch (scenario) {
    case Scenario::none: break;
    case Scenario::drip: attack = drip(h); break;
    case Scenario::replay: attack = wrong_codes(h, true, 250, 20); break;
    case Scenario::sources300: attack = wrong_codes(h, false, 300, 30); break;
    case Scenario::streamless: attack = streamless(h, 4, 5); break;
    case Scenario::half_open: attack = half_open(h, relays, 3, 12); break;
    case Scenario::drip40: attack = drip_from_40(h); break;
    case Scenario::streamless40: attack = streamless(h, 40, 1); break;
    case Scenario::half_open64: attack = half_open(h, relays, 64, 1); break;
  }
  if (scenario != Scenario::none) std::this_thread::sleep_for(ATTACK_START);
  std::vector<double> samples;
  size_t failures = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(ROUND_GAP);  // not timed: manual time
    auto took = h.connect(path);
    if (!took) {
      ++failures;
      state.SetIterationTime(95.0);
      samples.push_back(95.0);
      continue;
    }
    state.SetIterationTime(*took);
    samples.push_back(*took);
  }
  attack.clear();
  double p50 = bench::quantile(samples, 0.5) * 1e3, p95 = bench::quantile(samples, 0.95) * 1e3;
  state.counters["p50_ms"] = p50;
  state.counters["p95_ms"] = p95;
  state.counters["failed"] = static_cast<double>(failures);
  state.counters["load1"] = bench::load_average();
  if (scenario == Scenario::none) {
    bench::remember(reference_name(path) + " p50", p50);
    bench::remember(reference_name(path) + " p95", p95);
  } else {
    bench::report_ratio(state, "x_p50", p50, reference_name(path) + " p50");
    bench::report_ratio(state, "x_p95", p95, reference_name(path) + " p95");
  }
}

#define ATTACK_BENCH(name, path, scenario) \
  BENCHMARK_CAPTURE(BM_ConnectUnderAttack, name, path, scenario) \
      ->UseManualTime()->Iterations(ROUNDS)->Unit(benchmark::kMillisecond)

ATTACK_BENCH(tcp_none, Path::tcp, Scenario::none);
ATTACK_BENCH(tcp_drip, Path::tcp, Scenario::drip);
ATTACK_BENCH(tcp_replay_wrong_codes, Path::tcp, Scenario::replay);
ATTACK_BENCH(tcp_300_sources, Path::tcp, Scenario::sources300);
ATTACK_BENCH(tcp_drip_40_sources, Path::tcp, Scenario::drip40);
ATTACK_BENCH(quic_none, Path::quic, Scenario::none);
ATTACK_BENCH(quic_streamless, Path::quic, Scenario::streamless);
ATTACK_BENCH(quic_half_open, Path::quic, Scenario::half_open);
ATTACK_BENCH(quic_streamless_40_sources, Path::quic, Scenario::streamless40);
ATTACK_BENCH(quic_half_open_64_sources, Path::quic, Scenario::half_open64);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmarks(argc, argv, [] { host_slot_for_bench().reset(); });
}
