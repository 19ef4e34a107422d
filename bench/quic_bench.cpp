// On loopback: QUIC handshake latency (median and 95th percentile over 1,000 new connections)
// next to a TCP connect plus the session protocol's Noise handshake; bulk throughput over one
// QuicStream next to one LAN TCP transport (1 GiB in 64 KiB pieces); and the session protocol's
// throughput with 1 MiB messages over both.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "p2p/quic_endpoint.h"
#include "p2p/quic_stream.h"
#include "p2p/transport.h"
#include "platform/socket.h"
#include "remote/handshake.h"
#include "remote/session.h"

namespace {

using namespace quorvant;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int CONNECTIONS = 1000;

void report(benchmark::State& state, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[micros.size() * 95 / 100];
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
  report(state, std::move(micros));
}
BENCHMARK(BM_QuicHandshake)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
  report(state, std::move(micros));
}
BENCHMARK(BM_TcpNoiseHandshake)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
void bulk(benchmark::State& state, Link link) {
  std::vector<std::uint8_t> out(PIECE, 'b'), in(PIECE);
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
}

void BM_QuicStreamBulk(benchmark::State& state) { bulk(state, quic_link()); }
BENCHMARK(BM_QuicStreamBulk)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TcpTransportBulk(benchmark::State& state) { bulk(state, tcp_link()); }
BENCHMARK(BM_TcpTransportBulk)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int MESSAGES = 256;

// 256 messages of 1 MiB from helper to host through the handshaken session.
void session(benchmark::State& state, Link link) {
  p2p::Key32 psk{};
  std::optional<std::expected<remote::SecureSession, remote::HandshakeError>> host;
  std::thread responder([&] { host.emplace(remote::responder_handshake(std::move(link.host), psk)); });
  auto helper = remote::initiator_handshake(std::move(link.helper), psk);
  responder.join();
  if (!helper || !*host) std::abort();
  const Json message(std::string((1 << 20) - 2, 'x'));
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
}

void BM_SessionOverQuic(benchmark::State& state) { session(state, quic_link()); }
BENCHMARK(BM_SessionOverQuic)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SessionOverTcp(benchmark::State& state) { session(state, tcp_link()); }
BENCHMARK(BM_SessionOverTcp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
