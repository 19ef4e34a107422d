/*
 * Drives TcpStream and TcpListener over real loopback connections. Tests that need two joined
 * streams get them from connect_pair, and the others bind a listener of their own. Listeners bind
 * to port 0 and the port the system chose is read back through local_address, so no fixed port has
 * to be free. Failures come back as values with an IoErrorKind and a message, and a timeout is one
 * of them.
 */
#include "platform/socket.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace quorvant::platform {
namespace {

using namespace std::chrono_literals;

struct Connected {
  TcpStream client, server;
};

// One thread is enough here: the system completes the handshake for a listening socket, so connect
// returns before accept is called. The listener closes on return, while the accepted stream lives
// on by itself.
Connected connect_pair(const std::string& ip = "127.0.0.1") {
  auto listener = TcpListener::bind({ip, 0});
  EXPECT_TRUE(listener) << listener.error().message;
  auto address = listener->local_address();
  auto client = TcpStream::connect(*address, 2000ms);
  EXPECT_TRUE(client) << client.error().message;
  auto accepted = listener->accept(2000ms);
  EXPECT_TRUE(accepted);
  // The peer that accept reports must be the client's own local address, which shows the two ends
  // belong together.
  EXPECT_EQ(accepted->second, client->local_address().value());
  return {std::move(*client), std::move(accepted->first)};
}

// The span only borrows the characters, so the text must outlive it; the string literals passed
// here do.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SocketTest, BytesTravelAndPeekLeavesThemInPlace) {
  auto [client, server] = connect_pair();
  ASSERT_EQ(client.send(bytes("hello")).value(), 5u);
  std::uint8_t buffer[16];
  ASSERT_EQ(server.peek({buffer, 1}).value(), 1u);
  EXPECT_EQ(buffer[0], 'h');
  // TCP keeps no message boundaries, so the five bytes may come in several reads. The peeked 'h'
  // has to be among them.
  size_t got = 0;
  while (got < 5) got += server.receive({buffer + got, sizeof buffer - got}).value();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
}

TEST(SocketTest, ReceiveTimeOutIsTimedOutAndZeroMeansNone) {
  auto [client, server] = connect_pair();
  ASSERT_TRUE(server.set_receive_timeout(50));
  std::uint8_t byte;
  auto start = std::chrono::steady_clock::now();
  auto r = server.receive({&byte, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::timed_out);
  // The bound is 10 ms below the 50 ms limit to tolerate timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);

  ASSERT_TRUE(server.set_receive_timeout(0));
  // The byte leaves after 100 ms, twice the earlier limit, so a limit still in force would fail
  // the receive first.
  std::thread late([&client] {
    std::this_thread::sleep_for(100ms);
    (void)client.send(bytes("x"));
  });
  EXPECT_EQ(server.receive({&byte, 1}).value(), 1u);  // waited past the old limit
  late.join();
}

TEST(SocketTest, ShutdownEndsThePeersStream) {
  auto [client, server] = connect_pair();
  ASSERT_TRUE(client.shutdown_both());
  std::uint8_t byte;
  // An ended stream reads as zero bytes, not as an error, and still does so for the peek that
  // follows.
  EXPECT_EQ(server.receive({&byte, 1}).value(), 0u);
  EXPECT_EQ(server.peek({&byte, 1}).value(), 0u);
}

TEST(SocketTest, Ipv6LoopbackAndAddressText) {
  auto listener = TcpListener::bind({"::1", 0});
  if (!listener) GTEST_SKIP() << "no IPv6 loopback: " << listener.error().message;
  auto address = listener->local_address().value();
  EXPECT_EQ(address.ip, "::1");
  // Brackets keep the colons of an IPv6 address apart from the one before the port; IPv4 text goes
  // without them.
  EXPECT_EQ(address.to_string(), "[::1]:" + std::to_string(address.port));
  EXPECT_EQ((SocketAddress{"10.0.0.1", 47615}).to_string(), "10.0.0.1:47615");
}

TEST(SocketTest, Ipv4PeerOfADualStackListenerIsReportedAsIpv4) {
  auto listener = TcpListener::bind({"::", 0});
  if (!listener) GTEST_SKIP() << "no IPv6: " << listener.error().message;
  auto port = listener->local_address()->port;
  auto client = TcpStream::connect({"127.0.0.1", port}, 2000ms);
  ASSERT_TRUE(client) << client.error().message;
  auto accepted = listener->accept(2000ms);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->second.ip, "127.0.0.1");
}

TEST(SocketTest, Failures) {
  auto free_port = [] {
    auto l = TcpListener::bind({"127.0.0.1", 0});
    return l->local_address()->port;  // closed again when `l` goes
  }();
  auto refused = TcpStream::connect({"127.0.0.1", free_port}, 2000ms);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("os error"), std::string::npos) << refused.error().message;

  auto bad = TcpStream::connect({"not an address", 1}, 2000ms);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, IoErrorKind::invalid_input);

  auto listener = TcpListener::bind({"127.0.0.1", 0});
  auto none = listener->accept(20ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, IoErrorKind::timed_out);

  // The first listener is still open, so its port is in use.
  auto taken = TcpListener::bind({"127.0.0.1", listener->local_address()->port});
  EXPECT_FALSE(taken);
}

}  // namespace
}  // namespace quorvant::platform
