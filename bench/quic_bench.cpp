// On loopback: QUIC handshake latency (median and 95th percentile over 1,000 new connections)
// next to a TCP connect plus the session protocol's Noise handshake; bulk throughput over one
// QuicStream next to one LAN TCP transport (1 GiB in 64 KiB pieces); the session protocol's
// throughput with 1 MiB messages and a command's round trip over both. Each QUIC figure is set
// beside its TCP reference, which runs first (x_ref: QUIC / TCP).
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "p2p/quic_endpoint.h"
#include "p2p/quic_stream.h"
#include "p2p/transport.h"
#include "platform/socket.h"
#include "remote/handshake.h"
#include "remote/host_session.h"
#include "remote/session.h"
#include "reference.h"
#include "scratch_folder.h"

namespace {

using namespace quorvant;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int CONNECTIONS = 1000;

// The median and 95th percentile; the median is recorded as `name`, and set beside the median of
// `reference` (x_ref) when that ran before.
void report(benchmark::State& state, std::vector<double> micros, const std::string& name,
            const std::string& reference = "") {
  std::sort(micros.begin(), micros.end());
  double median = micros[micros.size() / 2];
  state.counters["median_us"] = median;
  state.counters["p95_us"] = micros[micros.size() * 95 / 100];
  bench::remember(name, median);
  if (!reference.empty()) bench::report_ratio(state, "x_ref", median, reference);
}

// Bytes per second over `seconds`, recorded as `name` and set beside `reference` (x_ref).
void report_rate(benchmark::State& state, double bytes, double seconds, const std::string& name,
                 const std::string& reference = "") {
  double rate = bytes / seconds;
  state.counters["MB_per_s"] = rate / 1e6;
  bench::remember(name, rate);
  if (!reference.empty()) bench::report_ratio(state, "x_ref", rate, reference);
}

p2p::QuicEndpointHandle endpoint(bool server) {
  auto opened = p2p::open_p2p_socket(0, true, p2p::RoomId{});
  if (!opened) std::abort();
  auto made = p2p::quic_endpoint_setup(opened->first, server);
  if (!made) std::abort();
  return *made;
}

// A new connection each time: the client's connect returns once both Finished messages are
// through; the server's side is taken off the accept queue and waited for too.
void BM_QuicHandshake(benchmark::State& state) {
  auto server = endpoint(true);
  auto client = endpoint(false);
  p2p::SockAddr to{*platform::IpAddress::parse("127.0.0.1"), server->local_address().port};
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int i = 0; i < CONNECTIONS; ++i) {
      auto start = Clock::now();
      auto connected = client->connect(to, 20s);
      auto accepted = server->next_incoming(20s);
      if (!connected || !accepted || !(*accepted)->wait_handshake(20s)) std::abort();
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  report(state, std::move(micros), "quic handshake", "tcp handshake");
}

// TCP connect and accept, then both roles of the Noise handshake (pre-shared key given).
void BM_TcpNoiseHandshake(benchmark::State& state) {
  auto listener = platform::TcpListener::bind({"127.0.0.1", 0}).value();
  p2p::Key32 psk{};
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int i = 0; i < CONNECTIONS; ++i) {
      auto start = Clock::now();
      auto client = platform::TcpStream::connect(listener.local_address().value(), 5000ms);
      auto accepted = listener.accept(5000ms);
      if (!client || !accepted) std::abort();
      std::optional<std::expected<remote::SecureSession, remote::HandshakeError>> host;
      std::thread responder([&] {
        host.emplace(remote::responder_handshake(std::make_unique<p2p::TcpTransport>(std::move(accepted->first)), psk));
      });
      auto helper = remote::initiator_handshake(std::make_unique<p2p::TcpTransport>(std::move(*client)), psk);
      responder.join();
      if (!helper || !*host) std::abort();
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  report(state, std::move(micros), "tcp handshake");
}
// The reference first: the QUIC figures are set beside it (x_ref).
BENCHMARK(BM_TcpNoiseHandshake)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuicHandshake)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Link {
  std::unique_ptr<p2p::Transport> helper, host;
};

// One QuicStream each way of a fresh loopback connection (the helper's first byte opens it).
Link quic_link() {
  auto server = endpoint(true);
  auto client = endpoint(false);
  p2p::SockAddr to{*platform::IpAddress::parse("127.0.0.1"), server->local_address().port};
  auto connected = client->connect(to, 20s);
  if (!connected) std::abort();
  auto id = (*connected)->open_stream(20s);
  if (!id) std::abort();
  auto helper = std::make_unique<p2p::QuicStream>(client, *connected, *id);
  std::uint8_t hello = 'h';
  if (!helper->write_all({&hello, 1})) std::abort();
  auto accepted = server->next_incoming(20s);
  if (!accepted || !(*accepted)->wait_handshake(20s)) std::abort();
  auto host_id = (*accepted)->accept_stream(20s);
  if (!host_id) std::abort();
  auto host = std::make_unique<p2p::QuicStream>(server, *accepted, *host_id);
  if (!host->read_exact({&hello, 1})) std::abort();
  return {std::move(helper), std::move(host)};
}

Link tcp_link() {
  auto listener = platform::TcpListener::bind({"127.0.0.1", 0}).value();
  auto client = platform::TcpStream::connect(listener.local_address().value(), 5000ms);
  auto accepted = listener.accept(5000ms);
  if (!client || !accepted) std::abort();
  return {std::make_unique<p2p::TcpTransport>(std::move(*client)),
          std::make_unique<p2p::TcpTransport>(std::move(accepted->first))};
}

constexpr size_t GIB = size_t{1} << 30;
constexpr size_t PIECE = 64 * 1024;

// write_all and read_exact of 1 GiB in 64 KiB pieces, helper to host.
void bulk(benchmark::State& state, Link link, const std::string& name, const std::string& reference) {
  std::vector<std::uint8_t> out(PIECE, 'b'), in(PIECE);
  auto start = Clock::now();
  for (auto _ : state) {
    std::thread reader([&] {
      for (size_t done = 0; done < GIB; done += PIECE) {
        if (!link.host->read_exact(in)) std::abort();
      }
    });
    for (size_t done = 0; done < GIB; done += PIECE) {
      if (!link.helper->write_all(out)) std::abort();
    }
    reader.join();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(GIB));
  report_rate(state, static_cast<double>(state.iterations()) * GIB,
              std::chrono::duration<double>(Clock::now() - start).count(), name, reference);
}

void BM_TcpTransportBulk(benchmark::State& state) { bulk(state, tcp_link(), "tcp bulk", ""); }
BENCHMARK(BM_TcpTransportBulk)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QuicStreamBulk(benchmark::State& state) { bulk(state, quic_link(), "quic bulk", "tcp bulk"); }
BENCHMARK(BM_QuicStreamBulk)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int MESSAGES = 256;

// 256 messages of 1 MiB from helper to host through the handshaken session.
void session(benchmark::State& state, Link link, const std::string& name, const std::string& reference) {
  p2p::Key32 psk{};
  std::optional<std::expected<remote::SecureSession, remote::HandshakeError>> host;
  std::thread responder([&] { host.emplace(remote::responder_handshake(std::move(link.host), psk)); });
  auto helper = remote::initiator_handshake(std::move(link.helper), psk);
  responder.join();
  if (!helper || !*host) std::abort();
  const Json message(std::string((1 << 20) - 2, 'x'));
  auto start = Clock::now();
  for (auto _ : state) {
    std::thread reader([&] {
      for (int i = 0; i < MESSAGES; ++i) {
        auto got = remote::recv_message(**host, std::nullopt);
        if (!got || !*got) std::abort();
      }
    });
    for (int i = 0; i < MESSAGES; ++i) {
      if (!remote::send_message(*helper, message)) std::abort();
    }
    reader.join();
  }
  state.SetBytesProcessed(state.iterations() * MESSAGES * (std::int64_t{1} << 20));
  report_rate(state, static_cast<double>(state.iterations()) * MESSAGES * (1 << 20),
              std::chrono::duration<double>(Clock::now() - start).count(), name, reference);
}

void BM_SessionOverTcp(benchmark::State& state) { session(state, tcp_link(), "tcp session", ""); }
BENCHMARK(BM_SessionOverTcp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SessionOverQuic(benchmark::State& state) { session(state, quic_link(), "quic session", "tcp session"); }
BENCHMARK(BM_SessionOverQuic)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// An owner who lets everyone in and answers every command at once.
class InstantOwner final : public remote::OwnerBridge {
 public:
  bool ask_owner_consent(const remote::PeerInfo&) override { return true; }
  std::expected<Json, std::string> run_remote_command(std::string_view, const Json&) override {
    return Json{{"pong", true}};
  }
  void emit_service_event(const Json&) override {}
};

constexpr int COMMANDS = 2000;

// Helper command -> host session (whitelist, bridge) -> reply, one after another.
void command_round_trip(benchmark::State& state, Link link, const char* path, const std::string& name,
                        const std::string& reference) {
  // The session's log lines go to the program's scratch folder, removed at exit.
  static const bool data = [] {
    setenv("LOCALAPPDATA", bench::scratch_folder().c_str(), 1);
    setenv("QUORVANT_MACHINE", (bench::scratch_folder() / "machine").c_str(), 1);
    return true;
  }();
  (void)data;
  auto host = std::make_shared<remote::HostShared>();
  host->bridge = std::make_shared<InstantOwner>();
  std::thread session_thread([&] { remote::host_session(std::move(link.host), "127.0.0.1", path, *host); });
  auto helper = remote::initiator_handshake(std::move(link.helper), host->psk);
  if (!helper || !remote::send_message(*helper, Json{{"hello", true}, {"login", "bench"}})) std::abort();
  if (!remote::recv_message(*helper, 30s)) std::abort();
  std::vector<double> micros;
  const Json ping = {{"cmd", "ping"}, {"id", 1}};
  for (auto _ : state) {
    micros.clear();
    auto all = Clock::now();
    for (int i = 0; i < COMMANDS; ++i) {
      auto start = Clock::now();
      if (!remote::send_message(*helper, ping)) std::abort();
      auto reply = remote::recv_message(*helper, 30s);
      if (!reply || !*reply) std::abort();
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["commands_per_s"] = COMMANDS / std::chrono::duration<double>(Clock::now() - all).count();
  }
  (void)remote::send_message(*helper, Json{{"bye", true}});
  session_thread.join();
  report(state, std::move(micros), name, reference);
}

void BM_CommandRoundTripOverTcp(benchmark::State& state) {
  command_round_trip(state, tcp_link(), "tcp", "tcp round trip", "");
}
BENCHMARK(BM_CommandRoundTripOverTcp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CommandRoundTripOverQuic(benchmark::State& state) {
  command_round_trip(state, quic_link(), "lan", "quic round trip", "tcp round trip");
}
BENCHMARK(BM_CommandRoundTripOverQuic)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
