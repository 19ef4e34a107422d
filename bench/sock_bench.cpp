// The shared UDP socket on loopback: datagrams per second handed to the QUIC sink next to a
// plain receive loop on the same kind of socket, and probes answered per second.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "p2p/sock.h"
#include "platform/env.h"
#include "platform/udp_socket.h"
#include "scratch_folder.h"

namespace {

using namespace quorvant;
using namespace std::chrono_literals;
using platform::IpAddress;
using platform::IpFamily;
using platform::UdpSocket;

constexpr int WINDOW = 64;  // datagrams in flight, well inside the socket's buffer
constexpr size_t QUIC_BYTES = 1200;
// open_sock() opens the socket with this room and BM_ProbesAnswered puts the same one in its
// probes, so both sides name one room.
const p2p::RoomId ROOM{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Port 0 lets the system pick a free port, so several of these sockets can be open at once;
// callers learn the port from local_address().
UdpSocket loopback_socket() {
  auto socket = UdpSocket::create(IpFamily::v4);
  if (!socket || !socket->bind({*IpAddress::parse("127.0.0.1"), 0})) std::abort();
  return std::move(*socket);
}

p2p::SockHandle open_sock() {
  // The probe log line goes to a scratch data directory.
  platform::set_env("LOCALAPPDATA", (bench::scratch_folder() / "local").string());
  auto opened = p2p::open_p2p_socket(0, true, ROOM);
  if (!opened) std::abort();
  return opened->first;
}

// One thread does both halves: it queues 64 datagrams, then takes 64 out, so the time per item
// covers a send and a receive.
void BM_PlainReceiveLoop(benchmark::State& state) {
  UdpSocket receiver = loopback_socket();
  UdpSocket sender = loopback_socket();
  auto to = *receiver.local_address();
  std::vector<std::uint8_t> datagram(QUIC_BYTES, 0x40), buffer(65536);
  for (auto _ : state) {
    for (int i = 0; i < WINDOW; ++i) (void)sender.send_to(datagram, to);
    for (int i = 0; i < WINDOW; ++i) benchmark::DoNotOptimize(receiver.receive_from(buffer, 5s));
  }
  state.SetItemsProcessed(state.iterations() * WINDOW);
}

void BM_SockToQuicSink(benchmark::State& state) {
  p2p::SockHandle sock = open_sock();
  std::mutex lock;
  std::condition_variable arrived;
  long delivered = 0;
  // The sink and the waiting loop share the count, so both touch it only under the lock.
  sock->set_quic_sink([&](std::span<const std::uint8_t>, const p2p::SockAddr&) {
    std::lock_guard guard(lock);
    ++delivered;
    arrived.notify_one();
  });
  UdpSocket sender = loopback_socket();
  auto to = p2p::SockAddr{*IpAddress::parse("127.0.0.1"), sock->local_address()->port};
  std::vector<std::uint8_t> datagram(QUIC_BYTES, 0x40);
  long expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < WINDOW; ++i) (void)sender.send_to(datagram, to);
    expected += WINDOW;
    std::unique_lock guard(lock);
    // Both counts run on across passes: the second pass waits for 128. If the sink has already got
    // there, the predicate holds and the wait returns at once.
    arrived.wait(guard, [&] { return delivered >= expected; });
  }
  // The sink refers to locals declared after sock, which are destroyed before it, so it is taken
  // off while they still exist.
  sock->set_quic_sink(nullptr);
  state.SetItemsProcessed(state.iterations() * WINDOW);
}

void BM_ProbesAnswered(benchmark::State& state) {
  p2p::SockHandle sock = open_sock();
  UdpSocket peer = loopback_socket();
  auto to = p2p::SockAddr{*IpAddress::parse("127.0.0.1"), sock->local_address()->port};
  auto probe = p2p::ProbePacket{'P', ROOM}.encode();
  std::vector<std::uint8_t> buffer(64);
  for (auto _ : state) {
    for (int i = 0; i < WINDOW; ++i) (void)peer.send_to(probe, to);
    // A pass sends its 64 probes first and then collects replies on the same socket, waiting up to
    // 5 s for each.
    for (int i = 0; i < WINDOW; ++i) benchmark::DoNotOptimize(peer.receive_from(buffer, 5s));
  }
  state.SetItemsProcessed(state.iterations() * WINDOW);
}

// Wall-clock time sets the rates, since the calling thread's processor time would leave out its
// waits and work done on other threads.
BENCHMARK(BM_PlainReceiveLoop)->UseRealTime();
BENCHMARK(BM_SockToQuicSink)->UseRealTime();
BENCHMARK(BM_ProbesAnswered)->UseRealTime();

}  // namespace
