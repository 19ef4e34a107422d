// The real helper's time to a session with maintenance mode (connect, handshake, hello, the
// owner's consent answered at once, accept) while other addresses attack the mode, beside the
// same without attack: over TCP with dripping handshakes, replayed first messages between wrong
// codes, and wrong codes from 300 sources; over QUIC with connections that open no stream and
// with half-open handshakes that answer Retry; and from 40 or 64 sources holding one each, all
// sorting after the helper's address. Each reports its median and 95th percentile in
// milliseconds, each as a multiple of the same path's figure without attack in the same run
// (x_p50, x_p95), how many connects failed, and the machine's load average when it ended.
// Beside those, floods from a child process: wrong codes at 50, 100 and 200 a second over TCP or
// QUIC, each from a fresh address, with helpers on fresh addresses trying the right code at once
// (in_at_once of tries) and a second after a wrong one (in_after_typo), the host process's CPU in
// cores (host_cpu) and its peak resident memory in MB (rss_peak, rss_before before the flood);
// Initials in the helper's name (its address, other ports) at 50 to 200 a second while it
// connects over QUIC on a 100 ms path (in_at_once of tries); handshakes that answer the Retry and
// go silent, from 64 addresses at 400 a second or from the helper's own address at 50 to 200 a
// second, while it connects over a 100 or 200 ms path; handshakes that go silent or acknowledge
// and never finish from 64 or 600 addresses at 400 a second while it connects over a 200 ms path
// that loses the host's first Initial or a 1.2 s path; after each flood of half-open handshakes
// the host's memory a minute later (rss_after); and the program's own helper connecting by
// address under wrong codes at 500, 1,000 and 3,000 a second (in of tries, its time to connect).
// Run it inside a namespace of its own: tests/support/net-frame tests/p2p/peers/hosts <bench>.
#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "attack_peers.h"
#include "core/json.h"
#include "maintenance_bench.h"
#include "p2p/pairing_keys.h"
#include "p2p/quic_stream.h"
#include "quic_test_support.h"
#include "reference.h"
#include "remote/account.h"
#include "remote/commands.h"
#include "remote/handshake.h"
#include "remote/helper_connect.h"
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
  const std::shared_ptr<remote::HostShared>& shared() const { return shared_; }
  const std::string& code() const { return code_; }

  // The helper from `source` (with the wrong code when not `right`; over QUIC through `via` when
  // given) to its accept; the seconds it took, or why it failed.
  std::expected<double, std::string> connect(Path path, const std::string& source = "127.0.0.1", bool right = true,
                                             std::optional<p2p::SockAddr> via = std::nullopt) {
    if (!bench::wait_until([&] { return !shared_->busy.load(); }, 60s)) return std::unexpected("the last session stayed");
    auto began = Clock::now();
    auto transport = open(path, source, via.value_or(quic_address()));
    if (!transport) return std::unexpected(transport.error());
    auto session = remote::initiator_handshake(std::move(*transport), right ? psk_ : wrong_psk_);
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
  std::expected<std::unique_ptr<p2p::Transport>, std::string> open(Path path, const std::string& source,
                                                                   const p2p::SockAddr& to) {
    if (path == Path::tcp) {
      auto stream = testing::connect_from(source, {"127.0.0.1", tcp_port_});
      if (!stream) return std::unexpected(stream.error());
      return std::make_unique<p2p::TcpTransport>(std::move(*stream));
    }
    auto client = p2p::fixture::endpoint_from(source);
    if (!client) return std::unexpected("no client endpoint");
    auto conn = client->connect(to, 20s);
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

// The floods of a child process, so that only the host's work counts in this one.
enum class Flood { tcp, quic, spoof, silent, silent_shared, acking, acking_600 };
constexpr const char* FLOOD_NAMES[] = {"tcp", "quic", "spoof", "silent", "silent_shared", "acking", "acking_600"};
const char* flood_name(Flood flood) { return FLOOD_NAMES[static_cast<int>(flood)]; }
// Floods whose helper connects over a long path from the address the flood also uses or spoofs.
bool over_long_path(Flood flood) { return flood != Flood::tcp && flood != Flood::quic; }
// Floods of handshakes that answer the Retry, then go silent or acknowledge and never finish.
bool half_open(Flood flood) { return over_long_path(flood) && flood != Flood::spoof; }

// The `n`th fresh address of a flood: 127.16.0.1 on, never the helpers' 127.9.x.x.
std::string fresh_address(size_t n) {
  return "127." + std::to_string(16 + n / 62500) + "." + std::to_string(n / 250 % 250) + "." + std::to_string(1 + n % 250);
}

// The child's body: `flood` at `per_second` toward the host's `port` until it is killed.
[[noreturn]] void run_flood(Flood flood, double per_second, std::uint16_t port) {
  const p2p::SockAddr quic_to{*platform::IpAddress::parse("127.0.0.1"), port};
  if (half_open(flood)) {
    std::vector<std::string> sources{"127.0.0.1"};  // the helper's address
    if (flood != Flood::silent_shared) {
      sources.clear();
      for (size_t n = 0; n < (flood == Flood::acking_600 ? 600 : 64); ++n) sources.push_back(fresh_address(n));
    }
    bool acking = flood == Flood::acking || flood == Flood::acking_600;
    p2p::fixture::HandshakeFlood attack(quic_to, sources, per_second,
                                        acking ? p2p::fixture::FloodAnswer::acking : p2p::fixture::FloodAnswer::silent);
    for (;;) std::this_thread::sleep_for(1h);
  }
  std::vector<std::vector<std::uint8_t>> initials;
  if (flood == Flood::spoof) initials = p2p::fixture::capture_initials(400);
  const core::Bytes wrong = first_frame(p2p::derive_pairing_key(WRONG_CODE).psk);
  const size_t threads = flood == Flood::quic ? 32 : 8;
  const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(threads / per_second));
  std::atomic<size_t> next{0};
  std::vector<std::jthread> running;
  for (size_t t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      platform::UdpSocket spoofer = std::move(platform::UdpSocket::create(platform::IpFamily::v4).value());
      (void)spoofer.bind({*platform::IpAddress::parse("127.0.0.1"), 0});  // the helper's address, another port
      for (auto due = Clock::now();; due += gap) {
        std::this_thread::sleep_until(due);
        size_t n = next.fetch_add(1);
        if (flood == Flood::spoof) {
          (void)spoofer.send_to(initials[n % initials.size()], quic_to);
        } else if (flood == Flood::tcp) {
          send_and_wait_close(fresh_address(n), port, wrong);
        } else if (auto client = p2p::fixture::endpoint_from(fresh_address(n))) {
          auto conn = client->connect(quic_to, 20s);
          if (!conn) continue;
          auto id = (*conn)->open_stream(20s);
          if (!id) continue;
          p2p::QuicStream stream(client, *conn, *id);
          if (!stream.write_all(wrong) || !stream.set_read_timeout(20s)) continue;
          std::uint8_t byte[64];
          while (stream.read(byte).value_or(0) > 0) {
          }
        }
      }
    });
  }
  running.front().join();
  std::abort();
}

// The flood as a child process of this program, killed with the object.
class FloodChild {
 public:
  FloodChild(Flood flood, double per_second, std::uint16_t port) {
    std::string rate = std::to_string(per_second), to = std::to_string(port);
    pid_ = fork();
    if (pid_ == 0) {
      execl("/proc/self/exe", "attack_connect_bench", "--flood", flood_name(flood), rate.c_str(), to.c_str(), nullptr);
      _exit(127);
    }
  }
  ~FloodChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// This process's CPU seconds so far, and its resident memory in MB.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
double resident_mb() {
  auto text = platform::read_file("/proc/self/status");
  if (!text) return 0;
  auto at = text->find("VmRSS:");
  return at == std::string::npos ? 0 : std::strtod(text->c_str() + at + 6, nullptr) / 1024.0;
}

// The peak of resident_mb() while the object lives, sampled every 100 ms.
class PeakMemory {
 public:
  PeakMemory() : thread_([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        double now = resident_mb();
        for (double seen = peak_.load(); now > seen && !peak_.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(100ms);
      }
    }) {}
  double peak() const { return peak_.load(); }

 private:
  std::atomic<double> peak_{0};
  std::jthread thread_;
};

constexpr int FLOOD_TRIES = 12;

// How long after a flood of half-open handshakes the host's memory is read again (rss_after).
constexpr auto GIVE_BACK = 60s;

// Helpers on fresh addresses under `flood` at `per_second` (from 127.0.0.1 over a path of
// `round_trip`, losing the host's first Initial of each try when `first_lost`, where the flood
// uses that address): one round per iteration.
void BM_HelperUnderFlood(benchmark::State& state, Flood flood, double per_second,
                         std::chrono::milliseconds round_trip = 100ms, bool first_lost = false) {
  Host& h = host();
  if (!h.error().empty()) return state.SkipWithError(h.error().c_str());
  Path path = flood == Flood::tcp ? Path::tcp : Path::quic;
  std::optional<p2p::fixture::UdpRelay> long_path;
  if (over_long_path(flood)) {
    long_path.emplace(h.quic_address());
    long_path->delay(round_trip / 2);
  }
  double rss_before = resident_mb();
  std::optional<FloodChild> child;
  child.emplace(flood, per_second, flood == Flood::tcp ? h.tcp_port() : h.quic_address().port);
  std::this_thread::sleep_for(ATTACK_START);
  PeakMemory memory;
  std::uint64_t checked_before = h.shared()->throttle.wrong_codes();
  double cpu_before = cpu_seconds();
  auto began = Clock::now();
  int tries = 0, at_once = 0, after_typo = 0;
  static int helper = 0;
  for (auto _ : state) {
    ++tries;
    std::string source = "127.9." + std::to_string(helper / 250) + "." + std::to_string(1 + helper % 250);
    ++helper;
    if (long_path) {
      if (first_lost) long_path->lose_next_server_initial();
      at_once += h.connect(path, "127.0.0.1", true, long_path->address()).has_value();
      continue;
    }
    at_once += h.connect(path, source).has_value();
    std::string typist = "127.9." + std::to_string(helper / 250) + "." + std::to_string(1 + helper % 250);
    ++helper;
    (void)h.connect(path, typist, false);
    std::this_thread::sleep_for(1s);
    after_typo += h.connect(path, typist).has_value();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  state.counters["tries"] = tries;
  state.counters["in_at_once"] = at_once;
  if (!long_path) state.counters["in_after_typo"] = after_typo;
  state.counters["host_cpu"] = (cpu_seconds() - cpu_before) / seconds;
  state.counters["checked_per_s"] = static_cast<double>(h.shared()->throttle.wrong_codes() - checked_before) / seconds;
  state.counters["rss_before"] = rss_before;
  state.counters["rss_peak"] = memory.peak();
  state.counters["load1"] = bench::load_average();
  child.reset();
  if (!half_open(flood)) return;
  std::this_thread::sleep_for(GIVE_BACK);
  state.counters["rss_after"] = resident_mb();
}

// The program's own helper (client_connect by address, the product's timing) with the right code
// under wrong codes over TCP at `per_second` from a child process: how often it got in (in of
// tries), its time to connect (connect_p50_ms, connect_max_ms) and the wrong codes the host
// checked a second (checked_per_s: past its bound on starts, the rest were turned away).
void BM_OwnHelperUnderFlood(benchmark::State& state, double per_second) {
  Host& h = host();
  if (!h.error().empty()) return state.SkipWithError(h.error().c_str());
  const p2p::PairingKeys keys = p2p::derive_pairing_key(h.code());
  const remote::ConnectParams params{"127.0.0.1:" + std::to_string(h.tcp_port()), std::nullopt, HELLO};
  std::optional<FloodChild> child;
  child.emplace(Flood::tcp, per_second, h.tcp_port());
  std::this_thread::sleep_for(ATTACK_START);
  std::uint64_t checked_before = h.shared()->throttle.wrong_codes();
  auto flooded = Clock::now();
  int tries = 0, in = 0;
  std::vector<double> took;
  for (auto _ : state) {
    if (!bench::wait_until([&] { return !h.shared()->busy.load(); }, 60s)) return state.SkipWithError("the last session stayed");
    ++tries;
    auto began = Clock::now();
    auto connected = remote::client_connect(params, keys, [](std::string_view) {});
    if (!connected) continue;
    took.push_back(std::chrono::duration<double>(Clock::now() - began).count() * 1e3);
    ++in;
    (void)remote::send_message(connected->session->session, Json{{"bye", true}});
  }
  state.counters["tries"] = tries;
  state.counters["in"] = in;
  state.counters["connect_p50_ms"] = bench::quantile(took, 0.5);
  state.counters["connect_max_ms"] = took.empty() ? 0 : *std::max_element(took.begin(), took.end());
  double seconds = std::chrono::duration<double>(Clock::now() - flooded).count();
  state.counters["checked_per_s"] = static_cast<double>(h.shared()->throttle.wrong_codes() - checked_before) / seconds;
  state.counters["load1"] = bench::load_average();
  child.reset();
}

BENCHMARK_CAPTURE(BM_OwnHelperUnderFlood, tcp_wrong_codes_500, 500)->Iterations(FLOOD_TRIES)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OwnHelperUnderFlood, tcp_wrong_codes_1000, 1000)->Iterations(FLOOD_TRIES)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OwnHelperUnderFlood, tcp_wrong_codes_3000, 3000)->Iterations(FLOOD_TRIES)->Unit(benchmark::kMillisecond);

#define FLOOD_BENCH(name, ...) \
  BENCHMARK_CAPTURE(BM_HelperUnderFlood, name, __VA_ARGS__)->Iterations(FLOOD_TRIES)->Unit(benchmark::kMillisecond)

FLOOD_BENCH(tcp_wrong_codes_50, Flood::tcp, 50);
FLOOD_BENCH(tcp_wrong_codes_100, Flood::tcp, 100);
FLOOD_BENCH(tcp_wrong_codes_200, Flood::tcp, 200);
FLOOD_BENCH(quic_wrong_codes_50, Flood::quic, 50);
FLOOD_BENCH(quic_wrong_codes_100, Flood::quic, 100);
FLOOD_BENCH(quic_wrong_codes_200, Flood::quic, 200);
FLOOD_BENCH(quic_spoofed_initials_50, Flood::spoof, 50);
FLOOD_BENCH(quic_spoofed_initials_100, Flood::spoof, 100);
FLOOD_BENCH(quic_spoofed_initials_200, Flood::spoof, 200);
FLOOD_BENCH(quic_silent_64_addresses_100ms, Flood::silent, 400, 100ms);
FLOOD_BENCH(quic_silent_64_addresses_200ms, Flood::silent, 400, 200ms);
FLOOD_BENCH(quic_silent_helpers_address_50, Flood::silent_shared, 50);
FLOOD_BENCH(quic_silent_helpers_address_100, Flood::silent_shared, 100);
FLOOD_BENCH(quic_silent_helpers_address_200, Flood::silent_shared, 200);
FLOOD_BENCH(quic_silent_helpers_address_200_200ms, Flood::silent_shared, 200, 200ms);
FLOOD_BENCH(quic_silent_64_addresses_100ms_first_lost, Flood::silent, 400, 100ms, true);
FLOOD_BENCH(quic_silent_64_addresses_200ms_first_lost, Flood::silent, 400, 200ms, true);
FLOOD_BENCH(quic_silent_64_addresses_1200ms, Flood::silent, 400, 1200ms);
FLOOD_BENCH(quic_acking_64_addresses_200ms_first_lost, Flood::acking, 400, 200ms, true);
FLOOD_BENCH(quic_acking_600_addresses_200ms, Flood::acking_600, 400, 200ms);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--flood") {
    auto named = std::find(std::begin(FLOOD_NAMES), std::end(FLOOD_NAMES), std::string_view(argv[2]));
    if (named == std::end(FLOOD_NAMES)) return 2;
    auto flood = static_cast<Flood>(named - std::begin(FLOOD_NAMES));
    run_flood(flood, std::strtod(argv[3], nullptr), static_cast<std::uint16_t>(std::atoi(argv[4])));
  }
  return bench::run_benchmarks(argc, argv, [] { host_slot_for_bench().reset(); });
}
