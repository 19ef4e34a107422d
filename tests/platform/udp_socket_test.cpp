#include "platform/udp_socket.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <future>

namespace quorvant::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using quorvant::testing::eventually;

UdpSocket bound(IpFamily family, const char* ip) {
  auto socket = UdpSocket::create(family);
  EXPECT_TRUE(socket);
  if (family == IpFamily::v6) {
    EXPECT_TRUE(socket->set_v6_only(false));
  }
  EXPECT_TRUE(socket->bind({*IpAddress::parse(ip), 0}));
  return std::move(*socket);
}

// A socket of each kind and the peer address it reaches a loopback peer at.
struct FamilyCase {
  IpFamily family;
  const char* bind_ip;
  const char* peer_ip;
};
const FamilyCase FAMILY_CASES[] = {
    {IpFamily::v4, "127.0.0.1", "127.0.0.1"}, {IpFamily::v6, "::", "127.0.0.1"}, {IpFamily::v6, "::", "::1"}};

// A sender of `family`'s kind, a receiver at its peer address, and where the sender reaches it.
struct Ends {
  UdpSocket sender, receiver;
  SockAddr to;
};
Ends sender_and_receiver(const FamilyCase& family) {
  bool v6_peer = std::string(family.peer_ip) == "::1";
  Ends ends{bound(family.family, family.bind_ip), bound(v6_peer ? IpFamily::v6 : IpFamily::v4, family.peer_ip), {}};
  ends.to = {*IpAddress::parse(family.peer_ip), ends.receiver.local_address()->port};
  if (family.family == IpFamily::v6 && !v6_peer) ends.to = v4_mapped(ends.to);
  return ends;
}

// A send to a closed port is answered by ICMP "port unreachable"; the next receive reports it
// (as Windows does) and the one after reads the next datagram normally.
TEST(UdpSocket, PortUnreachableFailsOneReceiveOnBothFamilies) {
  for (const FamilyCase& c : FAMILY_CASES) {
    SCOPED_TRACE(std::string(c.bind_ip) + " to " + c.peer_ip);
    UdpSocket socket = bound(c.family, c.bind_ip);
    const char* any = c.family == IpFamily::v4 ? "127.0.0.1" : "::";
    UdpSocket closed = bound(c.family, any);
    std::uint16_t closed_port = closed.local_address()->port;
    closed.close();
    SockAddr gone{*IpAddress::parse(c.peer_ip), closed_port};
    if (c.family == IpFamily::v6) gone = v4_mapped(gone);
    ASSERT_TRUE(socket.send_to(Bytes{1, 2, 3}, gone));

    Bytes buffer(64);
    auto refused = socket.receive_from(buffer, 20s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoErrorKind::connection_refused) << refused.error().message;

    UdpSocket peer = bound(c.family, any);
    SockAddr to = *socket.local_address();
    to.ip = *IpAddress::parse(c.peer_ip);
    if (c.family == IpFamily::v6) to = v4_mapped(to);
    ASSERT_TRUE(peer.send_to(Bytes{7}, to));
    auto next = socket.receive_from(buffer, 20s);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->size, 1u);
    EXPECT_EQ(buffer[0], 7);
  }
}

// A send can take the pending error of a report before a receive sees it; the report stays
// queued and wakes the wait, with nothing to read. The timed receive must answer the report, not
// fall into a blocking read that only a datagram ends.
TEST(UdpSocket, TimedReceiveAnswersAReportWhoseErrorASendTook) {
  for (const FamilyCase& c : FAMILY_CASES) {
    SCOPED_TRACE(std::string(c.bind_ip) + " to " + c.peer_ip);
    UdpSocket socket = bound(c.family, c.bind_ip);
    UdpSocket closed = bound(c.family, c.family == IpFamily::v4 ? "127.0.0.1" : "::");
    SockAddr gone{*IpAddress::parse(c.peer_ip), closed.local_address()->port};
    if (c.family == IpFamily::v6) gone = v4_mapped(gone);
    closed.close();
    ASSERT_TRUE(eventually(
        [&] {
          auto sent = socket.send_to(Bytes{1}, gone);
          return !sent && sent.error().kind == IoErrorKind::connection_refused;
        },
        "a send refused by the closed port"));

    Bytes buffer(64);
    auto waiting = std::async(std::launch::async, [&] { return socket.receive_from(buffer, 20s); });
    if (waiting.wait_for(60s) != std::future_status::ready) {
      // Free the stuck read so the test ends with its failure.
      UdpSocket rescue = bound(c.family, c.family == IpFamily::v4 ? "127.0.0.1" : "::");
      SockAddr to = *socket.local_address();
      to.ip = *IpAddress::parse(c.peer_ip);
      if (c.family == IpFamily::v6) to = v4_mapped(to);
      (void)rescue.send_to(Bytes{9}, to);
      waiting.wait();
      FAIL() << "the timed receive blocked on a report alone";
    }
    auto got = waiting.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, IoErrorKind::connection_refused) << got.error().message;
  }
}

TEST(UdpSocket, NonBlockingReceiveWouldBlockAndTimedReceiveTimesOut) {
  UdpSocket socket = bound(IpFamily::v4, "127.0.0.1");
  Bytes buffer(16);
  auto waited = socket.receive_from(buffer, 10ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, IoErrorKind::timed_out);
  ASSERT_TRUE(socket.set_nonblocking(true));
  auto empty = socket.receive_from(buffer);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, IoErrorKind::would_block);
}

// Datagrams handed over back to back arrive one by one, each of the segment size but the last,
// on both families; a run no longer than a segment is one datagram.
TEST(UdpSocket, SegmentedSendArrivesAsSeparateDatagrams) {
  struct Case {
    size_t total, segment;
  };
  const Case cases[] = {{1200, 1200}, {100, 1200}, {3600, 1200}, {3601, 1200}, {5000, 1000}, {57'600, 1200}};
  for (const FamilyCase& family : FAMILY_CASES) {
    auto [sender, receiver, to] = sender_and_receiver(family);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(family.peer_ip) + " " + std::to_string(c.total) + "/" + std::to_string(c.segment));
      Bytes bytes(c.total);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
      auto sent = sender.send_segments(bytes, c.segment, to);
      ASSERT_TRUE(sent) << sent.error().message;
      EXPECT_EQ(*sent, c.total);
      Bytes got, buffer(65536);
      while (got.size() < c.total) {
        auto one = receiver.receive_from(buffer, 10s);
        ASSERT_TRUE(one) << one.error().message;
        EXPECT_EQ(one->size, std::min(c.segment, c.total - got.size()));
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(one->size));
      }
      EXPECT_EQ(got, bytes);
    }
  }
}

// With coalescing on, a burst from one source comes in one receive that says its segment size;
// cut at that size it gives back the datagrams as sent. A lone datagram says no segment size.
TEST(UdpSocket, CoalescedReceiveCarriesTheSegmentSizeOfTheBurst) {
  struct Case {
    size_t total, segment;
  };
  const Case cases[] = {{3600, 1200}, {3601, 1200}, {57'600, 1200}, {700, 1200}};
  for (const FamilyCase& family : FAMILY_CASES) {
    auto [sender, receiver, to] = sender_and_receiver(family);
    ASSERT_TRUE(receiver.set_receive_coalescing(true));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(family.peer_ip) + " " + std::to_string(c.total) + "/" + std::to_string(c.segment));
      Bytes bytes(c.total);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 199);
      ASSERT_TRUE(sender.send_segments(bytes, c.segment, to));
      std::vector<Bytes> datagrams;
      size_t received = 0;
      Bytes buffer(65536);
      while (received < c.total) {
        auto one = receiver.receive_from(buffer, 10s);
        ASSERT_TRUE(one) << one.error().message;
        if (c.total <= c.segment) {
          EXPECT_EQ(one->segment, 0u);
        }
        size_t cut = one->segment ? one->segment : one->size;
        for (size_t at = 0; at < one->size; at += cut) {
          auto from = buffer.begin() + static_cast<std::ptrdiff_t>(at);
          datagrams.emplace_back(from, from + static_cast<std::ptrdiff_t>(std::min(cut, one->size - at)));
        }
        received += one->size;
      }
      std::vector<Bytes> sent;
      for (size_t at = 0; at < c.total; at += c.segment) {
        sent.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(std::min(c.total, at + c.segment)));
      }
      EXPECT_EQ(datagrams, sent);
    }
  }
}

// A burst sent in one call on loopback, where the system offloads both ways, is one receive.
TEST(UdpSocket, LoopbackBurstIsOneCoalescedReceive) {
  UdpSocket sender = bound(IpFamily::v4, "127.0.0.1");
  UdpSocket receiver = bound(IpFamily::v4, "127.0.0.1");
  ASSERT_TRUE(receiver.set_receive_coalescing(true));
  Bytes bytes(3600, 0x5a);
  ASSERT_TRUE(sender.send_segments(bytes, 1200, {*IpAddress::parse("127.0.0.1"), receiver.local_address()->port}));
  Bytes buffer(65536);
  auto one = receiver.receive_from(buffer, 10s);
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(one->size, 3600u);
  EXPECT_EQ(one->segment, 1200u);
}

TEST(UdpSocket, UnsentConnectShowsTheLocalAddressOfTheRoute) {
  auto socket = UdpSocket::create(IpFamily::v4);
  ASSERT_TRUE(socket);
  ASSERT_TRUE(socket->bind({IpAddress{}, 0}));
  ASSERT_TRUE(socket->connect({*IpAddress::parse("127.0.0.9"), 53}));
  EXPECT_EQ(socket->local_address()->ip, *IpAddress::parse("127.0.0.1"));
  EXPECT_TRUE(socket->set_broadcast(true));
}

}  // namespace
}  // namespace quorvant::platform
