// The QUIC endpoint on loopback: handshakes over IPv4 and IPv6, ALPN and certificate rules
// against our own and Debian's ngtcp2 peers, the fixed bit, datagrams grown by probing the path,
// idle time-out and keep-alive, the cap on pending handshakes with Retry, and closing.
#include "p2p/quic_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "p2p/net_runtime.h"
#include "p2p/p2p_log.h"
#include "attack_peers.h"
#include "quic_test_support.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using namespace std::chrono_literals;
using namespace quorvant::p2p::fixture;
using platform::IpAddress;
using platform::IpFamily;
using platform::UdpSocket;
using ::testing::HasSubstr;

constexpr auto HANDSHAKE = 20s;  // generous for a sanitizer run on a busy machine

struct QuicEndpointTest : quorvant::testing::MachineTest {
  void SetUp() override {
    MachineTest::SetUp();
    QUORVANT_REQUIRE_NET_FRAME();
  }

  std::filesystem::path temp_dir() const { return temp_.path(); }

  // A connected pair: the client's connection and the server's accepted one, both past the handshake.
  static std::pair<QuicConnHandle, QuicConnHandle> connect_pair(QuicEndpoint& client, QuicEndpoint& server,
                                                                const SockAddr& to) {
    auto connected = client.connect(to, HANDSHAKE);
    EXPECT_TRUE(connected) << connected.error();
    auto accepted = server.next_incoming(HANDSHAKE);
    EXPECT_TRUE(accepted);
    if (!connected || !accepted) return {};
    auto done = (*accepted)->wait_handshake(HANDSHAKE);
    EXPECT_TRUE(done) << done.error();
    return {*connected, *accepted};
  }
};

TEST_F(QuicEndpointTest, HandshakesOverTheDualSocketAsIpv4AndOverIpv6) {
  auto server = open_endpoint(true);
  auto client = open_endpoint(false);
  struct Case {
    const char* ip;
    const char* client_seen_as;
  };
  for (const Case& c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"::1", "::1"}}) {
    SCOPED_TRACE(c.ip);
    auto [ours, theirs] = connect_pair(*client, *server, endpoint_address(*server, c.ip));
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(ours->remote_address(), endpoint_address(*server, c.ip));
    EXPECT_EQ(theirs->remote_address(), (SockAddr{*IpAddress::parse(c.client_seen_as), client->local_address().port}));
    EXPECT_EQ(server->pending_handshakes(), 0u);
  }
}

TEST_F(QuicEndpointTest, AlpnIsRefusedBothWaysByDebiansH3Peers) {
  write_pem_pair(temp_dir());
  {
    SCOPED_TRACE("our client, their server");
    std::uint16_t port = free_udp_port();
    ForeignPeer server("gtlsserver", "-q 127.0.0.1 " + std::to_string(port) + " " + (temp_dir() / "key.pem").string() +
                                         " " + (temp_dir() / "cert.pem").string());
    auto client = open_endpoint(false);
    auto connected = client->connect({*IpAddress::parse("127.0.0.1"), port}, HANDSHAKE);
    ASSERT_FALSE(connected);
    EXPECT_THAT(connected.error().text, HasSubstr("предупреждение TLS 120"));
  }
  {
    SCOPED_TRACE("their client, our server");
    auto server = open_endpoint(true);
    ForeignPeer client("gtlsclient", "-q --handshake-timeout=30s 127.0.0.1 " +
                                         std::to_string(server->local_address().port));
    auto accepted = server->next_incoming(HANDSHAKE);
    ASSERT_TRUE(accepted);
    auto done = (*accepted)->wait_handshake(HANDSHAKE);
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error().text, HasSubstr("предупреждение TLS 120"));
  }
}

TEST_F(QuicEndpointTest, AnyCertAcceptsAnyCertificateButNotAForeignKey) {
  struct Case {
    const char* name;
    bool other_key;
    bool connects;
  };
  for (const Case& c : {Case{"other subject and issuer, expired", false, true}, Case{"key of another certificate", true, false}}) {
    SCOPED_TRACE(c.name);
    auto opened = open_p2p_socket(0, false, TEST_ROOM);
    ASSERT_TRUE(opened);
    auto server = quic_endpoint_from_parts(opened->first, odd_credentials(c.other_key), {});
    ASSERT_TRUE(server) << server.error();
    auto client = open_endpoint(false);
    auto connected = (*client).connect(endpoint_address(**server), HANDSHAKE);
    EXPECT_EQ(connected.has_value(), c.connects) << (connected ? "" : connected.error().text);
    if (!c.connects && !connected) {
      EXPECT_THAT(connected.error().text, HasSubstr("TLS"));
    }
  }
}

// Bit 0x40 of the first byte, over datagrams a relay saw.
size_t fixed_bit_clear(const std::vector<std::uint8_t>& first_bytes) {
  return std::count_if(first_bytes.begin(), first_bytes.end(), [](std::uint8_t b) { return (b & 0x40) == 0; });
}

TEST_F(QuicEndpointTest, EveryPacketKeepsTheFixedBitWhileDebiansPeersGreaseIt) {
  {
    SCOPED_TRACE("our endpoints, 64 connections");
    auto server = open_endpoint(true);
    auto client = open_endpoint(false);
    UdpRelay relay(endpoint_address(*server));
    for (int i = 0; i < 64; ++i) {
      auto [ours, theirs] = connect_pair(*client, *server, relay.address());
      ASSERT_TRUE(ours && theirs);
      // Traffic both ways on a stream.
      std::vector<std::uint8_t> bytes(3000, static_cast<std::uint8_t>(i));
      auto id = ours->open_stream(HANDSHAKE);
      ASSERT_TRUE(id);
      ASSERT_EQ(ours->write(*id, bytes, HANDSHAKE).outcome, StreamOutcome::data);
      auto their_id = theirs->accept_stream(HANDSHAKE);
      ASSERT_TRUE(their_id);
      ASSERT_EQ(theirs->read(*their_id, 1, HANDSHAKE).outcome, StreamOutcome::data);
      ASSERT_EQ(theirs->write(*their_id, bytes, HANDSHAKE).outcome, StreamOutcome::data);
      ASSERT_EQ(ours->read(*id, 1, HANDSHAKE).outcome, StreamOutcome::data);
      ours->close(0, "done");
      ASSERT_TRUE(theirs->wait_closed(HANDSHAKE));
    }
    EXPECT_GT(relay.first_bytes_to_server().size(), 64u * 2);
    EXPECT_GT(relay.first_bytes_to_client().size(), 64u * 2);
    EXPECT_EQ(fixed_bit_clear(relay.first_bytes_to_server()), 0u);
    EXPECT_EQ(fixed_bit_clear(relay.first_bytes_to_client()), 0u);
  }
  {
    SCOPED_TRACE("control: Debian's client and server");
    write_pem_pair(temp_dir());
    std::uint16_t port = free_udp_port();
    ForeignPeer server("gtlsserver", "-q 127.0.0.1 " + std::to_string(port) + " " + (temp_dir() / "key.pem").string() +
                                         " " + (temp_dir() / "cert.pem").string());
    UdpRelay relay({*IpAddress::parse("127.0.0.1"), port});
    for (int i = 0; i < 16; ++i) {
      ForeignPeer client("gtlsclient", "-q --exit-on-all-streams-close 127.0.0.1 " +
                                           std::to_string(relay.address().port) + " https://127.0.0.1/");
      ASSERT_TRUE(client.wait_for(60s));
    }
    EXPECT_GT(fixed_bit_clear(relay.first_bytes_to_server()) + fixed_bit_clear(relay.first_bytes_to_client()), 0u);
  }
}

// Datagrams start at QUIC's 1,200 bytes and grow as far as probes show the path carries them;
// probes a narrow path drops cost nothing but themselves.
TEST_F(QuicEndpointTest, DatagramsGrowToWhatThePathCarries) {
  // An Ethernet frame's 1,500 bytes less the IPv6 and UDP headers.
  constexpr size_t QUIC_MINIMUM = 1200, NARROW = 1280, ETHERNET_PAYLOAD = 1452;
  struct Case {
    const char* path;
    size_t limit;
  };
  for (auto [path, limit] : {Case{"loopback", 0}, Case{"a path of 1,280 bytes", NARROW}}) {
    SCOPED_TRACE(path);
    auto server = open_endpoint(true);
    auto client = open_endpoint(false);
    UdpRelay relay(endpoint_address(*server));
    relay.drop_longer_than(limit);
    auto [ours, theirs] = connect_pair(*client, *server, relay.address());
    ASSERT_TRUE(ours && theirs);
    std::vector<std::uint8_t> sent(2 * 1024 * 1024);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    auto id = ours->open_stream(HANDSHAKE);
    ASSERT_TRUE(id);
    ASSERT_EQ(ours->write(*id, sent, HANDSHAKE).outcome, StreamOutcome::data);
    auto their_id = theirs->accept_stream(HANDSHAKE);
    ASSERT_TRUE(their_id);
    std::vector<std::uint8_t> received;
    while (received.size() < sent.size()) {
      auto got = theirs->read(*their_id, sent.size() - received.size(), HANDSHAKE);
      ASSERT_EQ(got.outcome, StreamOutcome::data) << got.error;
      received.insert(received.end(), got.bytes.begin(), got.bytes.end());
    }
    EXPECT_TRUE(received == sent);

    auto sizes = relay.sizes_to_server();
    auto longer_than = [&](size_t bytes) { return std::ranges::count_if(sizes, [&](size_t s) { return s > bytes; }); };
    EXPECT_LE(std::ranges::max(sizes), ETHERNET_PAYLOAD);
    if (limit == 0) {
      // Most of the transfer goes in the larger datagrams, not just the probes.
      EXPECT_GT(longer_than(QUIC_MINIMUM), std::ssize(sizes) / 2);
    } else {
      EXPECT_GT(longer_than(limit), 0) << "no probe was sent";
      EXPECT_LT(longer_than(limit), 10) << "the lost probes were not given up";
    }
  }
}

TEST_F(QuicEndpointTest, KeepAlivesHoldASilentConnectionAndSilenceEndsItByIdleTimeOut) {
  QuicTimings quick{.idle_timeout = 1s, .keep_alive = 200ms};
  auto server = open_endpoint(true, quick);
  auto client = open_endpoint(false, quick);
  UdpRelay relay(endpoint_address(*server));
  auto [ours, theirs] = connect_pair(*client, *server, relay.address());
  ASSERT_TRUE(ours && theirs);
  // Several idle periods without a byte of application data: still open.
  EXPECT_EQ(ours->wait_closed(4s), std::nullopt);
  EXPECT_EQ(theirs->wait_closed(0s), std::nullopt);

  relay.drop_all(true);
  for (const auto& conn : {ours, theirs}) {
    auto ended = conn->wait_closed(HANDSHAKE);
    ASSERT_TRUE(ended);
    EXPECT_THAT(*ended, HasSubstr("тайм-ауту простоя"));
  }
  EXPECT_THAT(read_text(p2p_log_path()), HasSubstr("тайм-ауту простоя"));
}

// The helper's NAT gives it a new port mid-session: the host validates the new path and answers
// there, so the session goes on (requests both ways, a transfer past what an unvalidated path
// may carry, keep-alives across several idle periods) without a reconnect.
TEST_F(QuicEndpointTest, ASessionGoesOnWhenTheHelpersNatGivesItANewPort) {
  QuicTimings quick{.idle_timeout = 2s, .keep_alive = 300ms};
  auto server = open_endpoint(true, quick);
  UdpRelay relay(endpoint_address(*server));
  auto helper = open_quic_stream(relay.address(), quick);
  ASSERT_TRUE(helper);
  std::uint8_t byte = 0;
  ASSERT_TRUE(helper->write_all({&byte, 1}));
  auto host = accept_quic_stream(server);
  ASSERT_TRUE(host);
  for (auto* end : {helper.get(), host.get()}) ASSERT_TRUE(end->set_read_timeout(std::chrono::nanoseconds(HANDSHAKE)));
  ASSERT_TRUE(host->read_exact({&byte, 1}));
  SockAddr before = relay.toward_server();
  relay.change_port();
  ASSERT_NE(relay.toward_server(), before);
  for (std::uint8_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    std::uint8_t got = 0;
    ASSERT_TRUE(helper->write_all({&round, 1}));
    ASSERT_TRUE(host->read_exact({&got, 1}));
    EXPECT_EQ(got, round);
    ASSERT_TRUE(host->write_all({&got, 1}));
    ASSERT_TRUE(helper->read_exact({&got, 1}));
    EXPECT_EQ(got, round);
  }
  std::vector<std::uint8_t> sent(256 * 1024, 0x5a), received(sent.size());
  ASSERT_TRUE(host->write_all(sent));
  ASSERT_TRUE(helper->read_exact(received));
  EXPECT_EQ(received, sent);
  EXPECT_EQ(helper->connection()->wait_closed(3 * quick.idle_timeout), std::nullopt);
  EXPECT_EQ(host->connection()->wait_closed(0s), std::nullopt);
}

TEST_F(QuicEndpointTest, AFloodOfSpoofedInitialsKeepsFewHandshakesAndARealClientGetsInThroughRetry) {
  auto initials = capture_initials(500);
  ASSERT_EQ(initials.size(), 500u);
  auto server = open_endpoint(true);
  for (size_t i = 0; i < initials.size(); ++i) {
    auto source = UdpSocket::create(IpFamily::v4);
    std::string ip = "127.0.0." + std::to_string(2 + i % 249);
    ASSERT_TRUE(source && source->bind({*IpAddress::parse(ip), 0}));
    ASSERT_TRUE(source->send_to(initials[i], endpoint_address(*server)));
  }  // each source closes after its one datagram
  auto client = open_endpoint(false);
  auto connected = client->connect(endpoint_address(*server), HANDSHAKE);
  ASSERT_TRUE(connected) << connected.error();
  // The flood came in first; past the Retry threshold the real client had to answer a Retry.
  EXPECT_GT(server->pending_handshakes(), RETRY_PENDING_HANDSHAKES);
  EXPECT_LE(server->pending_handshakes(), MAX_PENDING_HANDSHAKES);
  // Among the flood's half-open connections the server holds the real one, complete.
  for (;;) {
    auto accepted = server->next_incoming(HANDSHAKE);
    ASSERT_TRUE(accepted);
    if ((*accepted)->remote_address().port != client->local_address().port) continue;
    EXPECT_TRUE((*accepted)->wait_handshake(HANDSHAKE));
    break;
  }
}

// One source sends Initials that never go on, past its share each answered with a Retry: the
// endpoint keeps no more than the source's share.
TEST_F(QuicEndpointTest, HandshakesAFloodGaveUpAreFreedAtOnce) {
  auto initials = capture_initials(100);
  ASSERT_EQ(initials.size(), 100u);
  auto server = open_endpoint(true);
  auto source = UdpSocket::create(IpFamily::v4);
  ASSERT_TRUE(source && source->bind({*IpAddress::parse("127.0.0.2"), 0}));
  for (const auto& initial : initials) ASSERT_TRUE(source->send_to(initial, endpoint_address(*server)));
  // The server reads its socket in order: once a real client got in, the flood was handled.
  auto client = open_endpoint(false);
  auto connected = client->connect(endpoint_address(*server), HANDSHAKE);
  ASSERT_TRUE(connected) << connected.error();
  // Beside the source's share, the real client's connection (pending until its last flight arrives).
  EXPECT_LE(server->pending_handshakes(), RETRY_PER_SOURCE + 1);
  EXPECT_LE(server->connections(), RETRY_PER_SOURCE + 1);
}

// Connections that end together keep a bounded number of closing periods: past the cap the
// first closed is freed early.
TEST_F(QuicEndpointTest, ConnectionsThatEndTogetherHoldABoundedNumberOfClosingPeriods) {
  auto server = open_endpoint(true);
  auto client = open_endpoint(false);
  std::vector<QuicConnHandle> ours, theirs;
  for (size_t i = 0; i < MAX_CLOSING_CONNECTIONS + 16; ++i) {
    auto [mine, accepted] = connect_pair(*client, *server, endpoint_address(*server));
    ASSERT_TRUE(mine && accepted);
    ours.push_back(mine);
    theirs.push_back(accepted);
  }
  server->close(0, "off");  // every connection enters its closing period in one go
  ASSERT_TRUE(ours.front()->wait_closed(HANDSHAKE));
  EXPECT_LE(server->connections(), MAX_CLOSING_CONNECTIONS);
  for (const auto& conn : theirs) EXPECT_TRUE(conn->wait_closed(0s)) << "every connection ended";
}

TEST_F(QuicEndpointTest, ClosingCarriesCodeAndReasonAndTheEndpointEndsEverything) {
  auto server = open_endpoint(true);
  auto client = open_endpoint(false);
  auto [ours, theirs] = connect_pair(*client, *server, endpoint_address(*server));
  ASSERT_TRUE(ours && theirs);
  ours->close(7, "x");
  auto seen = theirs->wait_closed(HANDSHAKE);
  ASSERT_TRUE(seen);
  EXPECT_THAT(*seen, HasSubstr("код 7"));
  EXPECT_THAT(*seen, HasSubstr("«x»"));

  auto first = connect_pair(*client, *server, endpoint_address(*server));
  auto second = connect_pair(*client, *server, endpoint_address(*server, "::1"));
  std::optional<std::optional<QuicConnHandle>> accept_result;
  std::thread acceptor([&] { accept_result = server->next_incoming(); });
  server->close(0, "off");
  acceptor.join();
  ASSERT_TRUE(accept_result);
  EXPECT_FALSE(*accept_result);
  for (const auto& conn : {first.first, second.first, first.second, second.second}) {
    auto ended = conn->wait_closed(HANDSHAKE);
    ASSERT_TRUE(ended);
    EXPECT_THAT(*ended, HasSubstr("код 0, причина «off»"));
  }
  EXPECT_FALSE(client->connect(endpoint_address(*server), 2s));

  // The last handles go on another thread; then the port is free again.
  std::uint16_t port = server->local_address().port;
  std::thread releaser([&] {
    first = {};
    second = {};
    ours = theirs = nullptr;
    server.reset();
  });
  releaser.join();
  auto rebound = UdpSocket::create(IpFamily::v6);
  ASSERT_TRUE(rebound && rebound->set_v6_only(false));
  EXPECT_TRUE(rebound->bind({IpAddress{IpFamily::v6, {}}, port}));
}

TEST_F(QuicEndpointTest, AnUnknownVersionGetsVersionNegotiation) {
  auto server = open_endpoint(true);
  auto peer = UdpSocket::create(IpFamily::v4);
  ASSERT_TRUE(peer && peer->bind({*IpAddress::parse("127.0.0.1"), 0}));
  std::vector<std::uint8_t> packet(1200, 0);
  std::uint8_t header[] = {0xC0, 0x1a, 0x2a, 0x3a, 0x4a, 8, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9};
  std::copy(std::begin(header), std::end(header), packet.begin());
  ASSERT_TRUE(peer->send_to(packet, endpoint_address(*server)));
  std::vector<std::uint8_t> answer(2048);
  auto got = peer->receive_from(answer, HANDSHAKE);
  ASSERT_TRUE(got);
  answer.resize(got->size);
  ASSERT_GE(answer.size(), 7u + 8 + 8 + 4);
  EXPECT_EQ(answer[0] & 0xC0, 0xC0);
  EXPECT_EQ(std::vector<std::uint8_t>(answer.begin() + 1, answer.begin() + 5), std::vector<std::uint8_t>(4, 0));
  // Its destination is our source id, and it offers version 1.
  EXPECT_EQ(std::vector<std::uint8_t>(answer.begin() + 6, answer.begin() + 14), std::vector<std::uint8_t>(8, 9));
  EXPECT_EQ(std::vector<std::uint8_t>(answer.end() - 4, answer.end()), (std::vector<std::uint8_t>{0, 0, 0, 1}));
}

}  // namespace
}  // namespace quorvant::p2p
