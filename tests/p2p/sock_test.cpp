// The shared socket on real loopback sockets: probes, STUN, QUIC hand-over, binding rules.
#include "p2p/sock.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "p2p/p2p_log.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using namespace std::chrono_literals;
using platform::IpAddress;
using platform::IpFamily;
using platform::UdpSocket;
using Bytes = std::vector<std::uint8_t>;

const RoomId ROOM{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const RoomId OTHER_ROOM{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

using testing::sock_addr;

// A plain IPv4 socket on 127.0.0.x standing in for a remote peer.
UdpSocket peer_socket(const char* ip = "127.0.0.1") {
  auto socket = UdpSocket::create(IpFamily::v4);
  EXPECT_TRUE(socket);
  EXPECT_TRUE(socket->bind({*IpAddress::parse(ip), 0}));
  return std::move(*socket);
}

Bytes probe(std::uint8_t kind, const RoomId& room = ROOM) {
  auto bytes = ProbePacket{kind, room}.encode();
  return {bytes.begin(), bytes.end()};
}

struct SockTest : testing::MachineTest {
  void SetUp() override {
    MachineTest::SetUp();
    auto opened = open_p2p_socket(0, false, ROOM);
    ASSERT_TRUE(opened) << opened.error().message;
    sock = opened->first;
    events.emplace(std::move(opened->second));
    port = sock->local_address()->port;
    target = sock_addr("127.0.0.1:" + std::to_string(port));
  }

  // The next datagram `peer` receives within a generous limit.
  static std::optional<Bytes> receive(UdpSocket& peer, std::chrono::milliseconds timeout = 20s) {
    Bytes buffer(2048);
    auto got = peer.receive_from(buffer, timeout);
    if (!got) return std::nullopt;
    buffer.resize(got->size);
    return buffer;
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(p2p_log_path()));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(24));
    return lines;
  }

  SockHandle sock;
  std::optional<ProbeReceiver> events;
  std::uint16_t port = 0;
  SockAddr target;
};

TEST_F(SockTest, ProbesAreAnsweredLoggedOnceAndQueuedInOrder) {
  UdpSocket peer = peer_socket();
  SockAddr from = *peer.local_address();
  std::string from_text = from.to_string();
  ASSERT_TRUE(sock->dual());

  struct Step {
    const char* name;
    Bytes datagram;
    bool answered;
    std::optional<ProbeEvent> event;
  };
  const Step steps[] = {
      {"another room is dropped", probe('P', OTHER_ROOM), false, std::nullopt},
      {"first P", probe('P'), true, ProbeEvent{from, 'P'}},
      {"second P", probe('P'), true, ProbeEvent{from, 'P'}},
      {"unknown kind", probe('Z'), false, ProbeEvent{from, 'Z'}},
      {"A after P", probe('A'), false, ProbeEvent{from, 'A'}},
      {"30 bytes starting with zero", Bytes(30, 0), false, std::nullopt},
      {"empty", Bytes{}, false, std::nullopt},
      {"R", probe('R'), false, ProbeEvent{from, 'R'}},
  };
  int answers = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(peer.send_to(step.datagram, target));
    answers += step.answered ? 1 : 0;
  }
  // Each "P" got its "A" (with our room); nothing else was answered.
  for (int i = 0; i < answers; ++i) {
    auto answer = receive(peer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, probe('A'));
  }
  for (const Step& step : steps) {
    if (!step.event) continue;
    SCOPED_TRACE(step.name);
    EXPECT_EQ(events->next(20s), step.event);
  }
  // A marker probe shows that nothing else was answered or queued before it.
  ASSERT_TRUE(peer.send_to(probe('P'), target));
  EXPECT_EQ(receive(peer), probe('A'));
  EXPECT_EQ(events->next(20s), (ProbeEvent{from, 'P'}));

  EXPECT_EQ(log_lines(), (std::vector<std::string>{"проба «P» от " + from_text, "проба «Z» от " + from_text,
                                                   "проба «A» от " + from_text, "проба «R» от " + from_text}));
}

TEST_F(SockTest, QuicDatagramsReachTheSinkWithCanonicalSourcesOnlyOnceInstalled) {
  UdpSocket peer = peer_socket();
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::pair<Bytes, SockAddr>> seen;
  Bytes quic{0x40, 1, 2, 3};
  Bytes quic_long{0xC3, 9, 9};

  ASSERT_TRUE(peer.send_to(quic, target));  // no sink yet: dropped
  ASSERT_TRUE(peer.send_to(probe('P'), target));
  ASSERT_TRUE(receive(peer));  // the probe after it was handled, so the datagram before it was too
  sock->set_quic_sink([&](std::span<const std::uint8_t> datagram, const SockAddr& source) {
    std::lock_guard guard(lock);
    seen.emplace_back(Bytes(datagram.begin(), datagram.end()), source);
    arrived.notify_all();
  });
  for (const Bytes& datagram : {Bytes(30, 0), Bytes{}, Bytes{0x3F, 1}, quic, quic_long}) {
    ASSERT_TRUE(peer.send_to(datagram, target));
  }
  std::unique_lock guard(lock);
  ASSERT_TRUE(arrived.wait_for(guard, 20s, [&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen[0].first, quic);
  EXPECT_EQ(seen[1].first, quic_long);
  EXPECT_EQ(seen[0].second, *peer.local_address());
  EXPECT_TRUE(seen[0].second.ip.is_v4());
}

// A burst of QUIC datagrams sent in one call (which the system may hand over joined) reaches
// the sink one datagram at a time, each as it was sent.
TEST_F(SockTest, ABurstOfQuicDatagramsReachesTheSinkOneByOne) {
  UdpSocket peer = peer_socket();
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Bytes> seen;
  sock->set_quic_sink([&](std::span<const std::uint8_t> datagram, const SockAddr&) {
    std::lock_guard guard(lock);
    seen.emplace_back(datagram.begin(), datagram.end());
    arrived.notify_all();
  });
  constexpr size_t SEGMENT = 1200, COUNT = 40;
  Bytes burst(SEGMENT * COUNT - 500);
  std::vector<Bytes> sent;
  for (size_t at = 0; at < burst.size(); at += SEGMENT) {
    size_t length = std::min(SEGMENT, burst.size() - at);
    for (size_t i = 0; i < length; ++i) burst[at + i] = static_cast<std::uint8_t>(at / SEGMENT + i);
    burst[at] = static_cast<std::uint8_t>(0x40 | at / SEGMENT);  // each a short-header QUIC packet
    sent.emplace_back(burst.begin() + static_cast<std::ptrdiff_t>(at),
                      burst.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  auto done = peer.send_segments(burst, SEGMENT, target);
  ASSERT_TRUE(done) << done.error().message;
  std::unique_lock guard(lock);
  ASSERT_TRUE(arrived.wait_for(guard, 20s, [&] { return seen.size() >= COUNT; }));
  EXPECT_EQ(seen, sent);
}

// The batch end comes after the datagrams of each wake-up of the receive path: once after the
// last of a burst, never before its first, and not for a wake-up that brought no QUIC datagram.
TEST_F(SockTest, TheQuicBatchEndFollowsTheDatagramsOfEachWakeUp) {
  UdpSocket peer = peer_socket();
  std::mutex lock;
  std::condition_variable arrived;
  std::string events;  // 'd' per datagram, 'e' per batch end
  sock->set_quic_sink(
      [&](std::span<const std::uint8_t>, const SockAddr&) {
        std::lock_guard guard(lock);
        events += 'd';
      },
      [&] {
        std::lock_guard guard(lock);
        events += 'e';
        arrived.notify_all();
      });
  constexpr size_t SEGMENT = 1200, COUNT = 20;
  Bytes burst(SEGMENT * COUNT, 0x41);
  ASSERT_TRUE(peer.send_segments(burst, SEGMENT, target));
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, 20s, [&] { return std::ranges::count(events, 'd') == COUNT && events.back() == 'e'; }))
        << events;
    EXPECT_EQ(events.front(), 'd');
    EXPECT_EQ(events.find("ee"), std::string::npos) << events;
  }
  const std::string after_burst = [&] {
    std::lock_guard guard(lock);
    return events;
  }();
  ASSERT_TRUE(peer.send_to(probe('P'), target));
  ASSERT_TRUE(receive(peer));  // the probe was handled
  ASSERT_TRUE(peer.send_to(Bytes{0x40, 1}, target));
  std::unique_lock guard(lock);
  ASSERT_TRUE(arrived.wait_for(guard, 20s, [&] { return std::ranges::count(events, 'd') == COUNT + 1 && events.back() == 'e'; }));
  EXPECT_EQ(events, after_burst + "de");
}

TEST_F(SockTest, AReportedResetIsSkippedAndTheNextDatagramRead) {
  UdpSocket closed = peer_socket();
  SockAddr gone = *closed.local_address();
  closed.close();
  for (int i = 0; i < 3; ++i) sock_send_to(*sock, probe('P'), gone);  // each answered by ICMP port unreachable

  UdpSocket peer = peer_socket();
  ASSERT_TRUE(peer.send_to(probe('P'), target));
  EXPECT_EQ(receive(peer), probe('A'));
  EXPECT_EQ(events->next(20s), (ProbeEvent{*peer.local_address(), 'P'}));
}

TEST_F(SockTest, HeardIsCappedWhileProbesAreStillQueued) {
  constexpr int SOURCES = 2000;
  constexpr int CHUNK = 50;
  for (int first = 0; first < SOURCES; first += CHUNK) {
    for (int i = first; i < first + CHUNK; ++i) {
      std::string ip = "127.0.0." + std::to_string(2 + i % 250);
      UdpSocket spoofed = peer_socket(ip.c_str());
      ASSERT_TRUE(spoofed.send_to(probe('R'), target));
    }
    // Wait for each chunk, so the socket's buffer never overflows.
    for (int i = first; i < first + CHUNK; ++i) ASSERT_TRUE(events->next(20s)) << i;
  }
  EXPECT_EQ(log_lines().size(), HEARD_CAP);

  UdpSocket late = peer_socket("127.0.0.1");
  ASSERT_TRUE(late.send_to(probe('P'), target));
  EXPECT_EQ(receive(late), probe('A'));  // still answered
  EXPECT_EQ(events->next(20s), (ProbeEvent{*late.local_address(), 'P'}));
  EXPECT_EQ(log_lines().size(), HEARD_CAP);
}

TEST_F(SockTest, DroppedReceiverStopsTheQueueButNotTheAnswers) {
  events.reset();
  UdpSocket peer = peer_socket();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(peer.send_to(probe('P'), target));
    EXPECT_EQ(receive(peer), probe('A'));
  }
}

// Binding Requests through the socket to real STUN servers complete their slots.
TEST_F(SockTest, StunServersCompletePendingSlotsWithTheMappedAddress) {
  QUORVANT_REQUIRE_NET_FRAME();
  struct Case {
    testing::StunProgram program;
    const char* ip;
    std::uint16_t port;
  };
  for (const Case& c : {Case{testing::StunProgram::stund, "127.0.0.1", 3478},
                        Case{testing::StunProgram::coturn, "127.0.0.3", 3480}}) {
    SCOPED_TRACE(c.ip);
    auto server = testing::NetPeer::start_stun(c.program, c.ip, c.port);
    ASSERT_TRUE(server) << server.error();
    StunId pending{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, static_cast<std::uint8_t>(c.port)};
    StunId stranger{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    auto slot = std::make_shared<StunSlot>();
    sock->stun_register(pending, slot);
    sock_send_to(*sock, stun_binding_request(stranger), server->address());  // its answer is dropped
    sock_send_to(*sock, stun_binding_request(pending), server->address());
    auto result = slot->wait_for(20s);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result);
    EXPECT_EQ(**result, sock_addr("127.0.0.1:" + std::to_string(port)));
  }
}

TEST(BindUdp, FallbacksAndTheLoopbackVariant) {
  auto loopback = bind_udp(true, 0);
  ASSERT_TRUE(loopback) << loopback.error().message;
  EXPECT_TRUE(loopback->dual);
  EXPECT_EQ(loopback->socket.local_address()->ip, *IpAddress::parse("::ffff:127.0.0.1"));

  // A port held by an IPv6-only socket: the dual-stack bind fails, IPv4 takes it.
  auto v6_only = UdpSocket::create(IpFamily::v6);
  ASSERT_TRUE(v6_only);
  ASSERT_TRUE(v6_only->set_v6_only(true));
  ASSERT_TRUE(v6_only->bind({IpAddress{IpFamily::v6, {}}, 0}));
  std::uint16_t held = v6_only->local_address()->port;
  auto fallback = bind_udp(false, held);
  ASSERT_TRUE(fallback) << fallback.error().message;
  EXPECT_FALSE(fallback->dual);
  EXPECT_EQ(fallback->socket.local_address()->to_string(), "0.0.0.0:" + std::to_string(held));

  // A port held by a dual-stack socket: open_p2p_socket runs on another one.
  auto first = open_p2p_socket(0, false, ROOM);
  ASSERT_TRUE(first);
  std::uint16_t taken = first->first->local_address()->port;
  auto second = open_p2p_socket(taken, false, ROOM);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(second->first->local_address()->port, taken);
  EXPECT_TRUE(second->first->dual());
}

}  // namespace
}  // namespace quorvant::p2p
