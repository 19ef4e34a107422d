#include "p2p/host_accept.h"

#include <future>
#include <regex>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "p2p/net_runtime.h"
#include "p2p/p2p_log.h"
#include "p2p/quic_core.h"
#include "platform/udp_socket.h"
#include "attack_peers.h"
#include "quic_test_support.h"
#include "shell/background.h"
#include "support/eventually.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using namespace std::chrono_literals;
using platform::IpAddress;
using quorvant::testing::eventually;

struct Handed {
  std::unique_ptr<QuicStream> stream;
  SockAddr peer;
  std::string path;
};

// What the handler was given, for the test thread to wait on.
struct HandlerLog {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Handed> handed;
  bool on_pool_thread = true;

  std::shared_ptr<const ConnectionHandler> handler() {
    return std::make_shared<const ConnectionHandler>(
        [this](std::unique_ptr<QuicStream> stream, SockAddr peer, std::string_view path) {
          std::lock_guard held(lock);
          if (on_p2p_runtime_worker()) on_pool_thread = false;
          handed.push_back({std::move(stream), peer, std::string(path)});
          arrived.notify_all();
        });
  }
  bool wait_for(size_t count, std::chrono::seconds limit = 60s) {
    std::unique_lock held(lock);
    return arrived.wait_for(held, limit, [&] { return handed.size() >= count; });
  }
};

class AcceptTest : public ::quorvant::testing::MachineTest {
 protected:
  void start(std::optional<SockAddr> relay = {}) {
    auto finished = std::make_shared<std::promise<void>>();
    accept_done = finished->get_future();
    boost::asio::co_spawn(p2p_runtime(), quic_accept(server, relay, handlers.handler(), limits),
                          [finished](std::exception_ptr) { finished->set_value(); });
  }
  void TearDown() override {
    server->close(0, "off");
    if (accept_done.valid()) {
      EXPECT_EQ(accept_done.wait_for(60s), std::future_status::ready);
    }
    MachineTest::TearDown();
  }
  std::string log() { return read_text(p2p_log_path()); }
  // Waits until the log holds `text` `times` times.
  ::testing::AssertionResult log_has(const std::string& text, size_t times = 1) {
    return eventually(
        [&] {
          std::string all = log();
          size_t found = 0;
          for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
          return found >= times;
        },
        "the log line " + text);
  }

  AcceptLimits limits;
  QuicEndpointHandle server = fixture::open_endpoint(true);
  HandlerLog handlers;
  std::future<void> accept_done;
};

TEST_F(AcceptTest, StreamReachesTheHandlerWithPeerAndPath) {
  auto client = fixture::open_endpoint(false);
  SockAddr client_address{IpAddress::v4(127, 0, 0, 1), client->local_address().port};
  struct Case {
    const char* name;
    std::optional<SockAddr> relay;
    const char* path;
  };
  for (const Case& c : {Case{"local peer", std::nullopt, "lan"}, Case{"the relay", client_address, "relay"}}) {
    SCOPED_TRACE(c.name);
    server = fixture::open_endpoint(true);
    start(c.relay);
    auto conn = client->connect(fixture::endpoint_address(*server), 20s);
    ASSERT_TRUE(conn) << conn.error();
    auto id = (*conn)->open_stream(20s);
    ASSERT_TRUE(id);
    QuicStream helper(client, *conn, *id);
    std::vector<std::uint8_t> hello{'h', 'i'};
    ASSERT_TRUE(helper.write(hello));
    ASSERT_TRUE(handlers.wait_for(1));
    std::lock_guard held(handlers.lock);
    Handed& got = handlers.handed.back();
    EXPECT_EQ(got.peer, client_address);  // IPv4, not the mapped form of the dual socket
    EXPECT_EQ(got.path, c.path);
    std::vector<std::uint8_t> buffer(2);
    ASSERT_TRUE(got.stream->read(buffer));
    EXPECT_EQ(buffer, hello);
    EXPECT_TRUE(handlers.on_pool_thread);
    EXPECT_NE(log().find("хост: QUIC от " + client_address.to_string() + "\n"), std::string::npos) << log();
    handlers.handed.clear();
    server->close(0, "off");
    ASSERT_EQ(accept_done.wait_for(60s), std::future_status::ready);
  }
}

TEST_F(AcceptTest, ConnectionWithoutAStreamIsClosedWithNoStream) {
  limits.first_stream = 300ms;
  start();
  auto client = fixture::open_endpoint(false);
  auto conn = client->connect(fixture::endpoint_address(*server), 20s);
  ASSERT_TRUE(conn) << conn.error();
  auto closed = (*conn)->wait_closed(60s);
  ASSERT_TRUE(closed);
  EXPECT_NE(closed->find("no stream"), std::string::npos) << *closed;
}

// Lets the client's first datagram (its Initial) through to the server and drops everything after.
class FirstDatagramOnly {
 public:
  explicit FirstDatagramOnly(SockAddr server) : server_(server) {
    front_ = bound();
    back_ = bound();
    thread_ = std::jthread([this](std::stop_token stop) {
      std::vector<std::uint8_t> buffer(2048);
      bool passed = false;
      while (!stop.stop_requested()) {
        auto got = front_.receive_from(buffer, 20ms);
        if (got && !passed) {
          (void)back_.send_to(std::span(buffer.data(), got->size), server_);
          passed = true;
        }
        (void)back_.receive_from(buffer, 0ms);
      }
    });
  }
  SockAddr front() const { return *front_.local_address(); }
  SockAddr back() const { return *back_.local_address(); }

 private:
  static platform::UdpSocket bound() {
    auto socket = platform::UdpSocket::create(platform::IpFamily::v4);
    if (!socket || !socket->bind({IpAddress::v4(127, 0, 0, 1), 0})) std::abort();
    return std::move(*socket);
  }
  SockAddr server_;
  platform::UdpSocket front_, back_;
  std::jthread thread_;
};

TEST_F(AcceptTest, HandshakeThatStallsIsLoggedAsTimedOut) {
  limits.handshake = 500ms;
  start();
  FirstDatagramOnly relay(fixture::endpoint_address(*server));
  auto client = fixture::open_endpoint(false);
  auto attempt = std::async(std::launch::async, [&] { return client->connect(relay.front(), 3s); });
  EXPECT_TRUE(log_has("хост: QUIC от " + relay.back().to_string() + " — время вышло"));
  EXPECT_FALSE(attempt.get());
}

TEST_F(AcceptTest, FailedHandshakeIsLoggedWithItsReason) {
  start();
  // Debian's client offers another application protocol, which our server refuses.
  fixture::ForeignPeer client("gtlsclient", "-q --handshake-timeout=30s 127.0.0.1 " +
                                                std::to_string(server->local_address().port));
  ASSERT_TRUE(log_has(" не прошёл: "));
  std::string text = log();
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(хост: QUIC от 127\.0\.0\.1:\d+ не прошёл: [^\n]*TLS 120)"))) << text;
  std::lock_guard held(handlers.lock);
  EXPECT_TRUE(handlers.handed.empty());
}

// A connection in its closing period while the endpoint's last handle goes on a network worker:
// the period's end, queued behind the endpoint's release, still finds the endpoint.
TEST_F(AcceptTest, ClosingPeriodThatEndsAfterTheEndpointWentFindsTheEndpoint) {
  auto endpoint = fixture::open_endpoint(true);
  auto client = fixture::open_endpoint(false);
  auto attempt = std::async(std::launch::async, [&] { return client->connect(fixture::endpoint_address(*endpoint), 20s); });
  // No time-out: its timer would keep the endpoint's memory until it ran.
  QuicConnHandle conn = endpoint->next_incoming().value_or(nullptr);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->wait_handshake(20s));  // a handshake that never completed keeps no closing period
  conn->close(0, "off");
  ASSERT_TRUE(conn->wait_closed(60s));
  std::shared_ptr<detail::Conn> inner = conn->conn();
  auto strand = conn->core().strand();
  // The endpoint's strand is held until the closing period is over, so that its end comes after
  // the release posted meanwhile.
  std::promise<std::chrono::steady_clock::time_point> period_ends;
  std::promise<void> go_on, released;
  boost::asio::post(strand, [&, gate = go_on.get_future()] {
    period_ends.set_value(inner->state == detail::ConnState::closing ? inner->timer.expiry()
                                                                     : std::chrono::steady_clock::time_point{});
    gate.wait();
  });
  auto ends = period_ends.get_future().get();
  ASSERT_NE(ends, std::chrono::steady_clock::time_point{}) << "the connection is not in its closing period";
  conn.reset();
  boost::asio::post(p2p_runtime(), [&released, last = std::move(endpoint)]() mutable {
    last.reset();
    released.set_value();
  });
  released.get_future().wait();
  // The one free worker runs due timers in the order they fall due: once a timer due just after
  // the period's end has run, the period's end waits on the strand, behind the release.
  boost::asio::steady_timer later(p2p_runtime(), ends + 1ms);
  std::promise<void> queued;
  later.async_wait([&](auto) { queued.set_value(); });
  queued.get_future().wait();
  go_on.set_value();
  std::promise<void> passed;
  boost::asio::post(strand, [&] { passed.set_value(); });
  passed.get_future().wait();
  EXPECT_EQ(inner->state, detail::ConnState::ended);
  EXPECT_TRUE(attempt.get());
}

size_t closed_count(const std::vector<QuicConnHandle>& conns) {
  size_t closed = 0;
  for (const auto& conn : conns) closed += conn->wait_closed(0ns).has_value();
  return closed;
}

bool closed_becomes(const std::vector<QuicConnHandle>& conns, size_t count) {
  return eventually([&] { return closed_count(conns) >= count; }) && closed_count(conns) == count;
}

// The helper from 127.0.0.1: connection, stream and one byte the handler receives; how long it took.
std::chrono::milliseconds helper_reaches_handler(const QuicEndpoint& server, HandlerLog& handlers, size_t handed_before) {
  auto began = std::chrono::steady_clock::now();
  auto client = fixture::endpoint_from("127.0.0.1");
  auto conn = client->connect(fixture::endpoint_address(server), 20s);
  EXPECT_TRUE(conn) << (conn ? "" : conn.error().text);
  if (!conn) return {};
  auto id = (*conn)->open_stream(20s);
  EXPECT_TRUE(id);
  if (!id) return {};
  QuicStream helper(client, *conn, *id);
  std::vector<std::uint8_t> hello{'h'};
  EXPECT_TRUE(helper.write(hello));
  EXPECT_TRUE(handlers.wait_for(handed_before + 1));
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
}

TEST_F(AcceptTest, OneSourceKeepsOnlyItsShareOfConnectionsWaitingForAStream) {
  limits.first_stream = 120s;
  start();
  auto client = fixture::open_endpoint(false);
  std::vector<QuicConnHandle> conns;
  for (int i = 0; i < 20; ++i) {
    auto conn = client->connect(fixture::endpoint_address(*server), 20s);
    ASSERT_TRUE(conn) << conn.error();
    conns.push_back(*conn);
  }
  ASSERT_TRUE(log_has("хост: QUIC от 127.0.0.1:", 20));
  EXPECT_TRUE(closed_becomes(conns, 20 - limits.waiting_per_source));
  for (size_t i = 0; i < conns.size(); ++i) {
    SCOPED_TRACE(i);
    auto text = conns[i]->wait_closed(0ns);
    EXPECT_EQ(text.has_value(), i < 20 - limits.waiting_per_source);  // the oldest went first
    // A close that overtakes the end of the handshake travels without its reason, as QUIC wants.
    if (text) {
      EXPECT_TRUE(text->find("no stream") != std::string::npos || text->find("причина «»") != std::string::npos)
          << *text;
    }
  }
}

TEST_F(AcceptTest, StreamlessConnectionsFromOtherAddressesNeverCloseTheHelpers) {
  limits.first_stream = 120s;
  start();
  std::vector<QuicEndpointHandle> attackers;
  std::vector<QuicConnHandle> idle;
  for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    attackers.push_back(fixture::endpoint_from(ip));
    for (int i = 0; i < 5; ++i) {
      auto conn = attackers.back()->connect(fixture::endpoint_address(*server), 20s);
      ASSERT_TRUE(conn) << conn.error();
      idle.push_back(*conn);
    }
  }
  // Each source past its share closed its own oldest; together they fill every place.
  ASSERT_TRUE(closed_becomes(idle, 4));
  auto took = helper_reaches_handler(*server, handlers, 0);
  std::printf("the helper's stream reached the handler after %lld ms beside %zu idle connections\n",
              static_cast<long long>(took.count()), idle.size());
  EXPECT_TRUE(closed_becomes(idle, 5));  // the helper took the place of the busiest source's oldest
}

TEST_F(AcceptTest, HalfOpenHandshakesFromOtherAddressesLeaveRoomForTheHelper) {
  start();
  auto attacker = fixture::open_endpoint(false);
  std::vector<std::unique_ptr<fixture::HalfOpenRelay>> relays;
  std::vector<std::future<QuicAttempt<QuicConnHandle>>> attempts;
  for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    for (int i = 0; i < 12; ++i) {
      relays.push_back(std::make_unique<fixture::HalfOpenRelay>(fixture::endpoint_address(*server), ip));
      SockAddr front = relays.back()->front();
      attempts.push_back(std::async(std::launch::async, [&attacker, front] { return attacker->connect(front, 8s); }));
    }
  }
  ASSERT_TRUE(
      eventually([&] { return server->pending_handshakes() >= 3 * RETRY_PER_SOURCE; }, "the half-open handshakes"));
  auto took = helper_reaches_handler(*server, handlers, 0);
  std::printf("the helper's stream reached the handler after %lld ms beside 36 half-open handshakes\n",
              static_cast<long long>(took.count()));
  EXPECT_LE(server->pending_handshakes(), MAX_PENDING_HANDSHAKES);
  for (auto& attempt : attempts) EXPECT_FALSE(attempt.get());
}

// 40 attackers hold one stream-less connection each from addresses that sort after the
// helper's: the helper's fresh connection is not the one the full wait turns away.
TEST_F(AcceptTest, ManySourcesWithOneConnectionEachNeverTurnAwayTheHelper) {
  limits.first_stream = 120s;
  start();
  std::vector<QuicEndpointHandle> attackers;
  std::vector<QuicConnHandle> idle;
  for (int i = 2; i < 42; ++i) {
    attackers.push_back(fixture::endpoint_from("127.0.0." + std::to_string(i)));
    auto conn = attackers.back()->connect(fixture::endpoint_address(*server), 20s);
    ASSERT_TRUE(conn) << conn.error();
    idle.push_back(*conn);
  }
  ASSERT_TRUE(log_has("хост: QUIC от 127.0.0.", 40));
  ASSERT_TRUE(closed_becomes(idle, 40 - limits.waiting_for_stream));
  helper_reaches_handler(*server, handlers, 0);
  EXPECT_TRUE(closed_becomes(idle, 40 - limits.waiting_for_stream + 1));  // an attacker made room
}

// The table of pending handshakes is full of half-open ones from other addresses; the helper's
// half-open handshake from the address that sorts first outlasts newer attackers while older
// ones remain.
TEST_F(AcceptTest, PendingHandshakesGiveWayOldestFirstWhateverTheirAddresses) {
  auto attacker = fixture::open_endpoint(false);
  std::vector<std::unique_ptr<fixture::HalfOpenRelay>> relays;
  std::vector<std::future<QuicAttempt<QuicConnHandle>>> attempts;
  std::vector<QuicConnHandle> pending;
  // One half-open handshake from `ip`; its server side once the server has it.
  auto half_open = [&](const std::string& ip) -> QuicConnHandle {
    relays.push_back(std::make_unique<fixture::HalfOpenRelay>(fixture::endpoint_address(*server), ip));
    SockAddr front = relays.back()->front();
    // Long enough that the client never closes (and so frees) its handshake while the table fills.
    attempts.push_back(std::async(std::launch::async, [&attacker, front] { return attacker->connect(front, 30s); }));
    for (;;) {
      auto next = server->next_incoming(20s);
      if (!next) return nullptr;
      pending.push_back(*next);
      if ((*next)->remote_address().ip.to_string() == ip) return *next;
    }
  };
  // Every attacker's address sorts after the helper's 127.0.0.1.
  auto address_of = [](size_t n) { return "127.3." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250); };
  for (size_t n = 0; n < MAX_PENDING_HANDSHAKES; ++n) ASSERT_TRUE(half_open(address_of(n)));
  auto helper = half_open("127.0.0.1");
  ASSERT_TRUE(helper);
  for (size_t n = MAX_PENDING_HANDSHAKES; n < MAX_PENDING_HANDSHAKES + 4; ++n) {
    ASSERT_TRUE(half_open(address_of(n)));
    EXPECT_EQ(helper->wait_closed(0ns), std::nullopt) << "after attacker " << n;
  }
  EXPECT_LE(server->pending_handshakes(), MAX_PENDING_HANDSHAKES);
  for (auto& attempt : attempts) EXPECT_FALSE(attempt.get());
}

// Initials in the helper's name (its address with other ports, as a spoofer or a neighbour
// behind its NAT sends them) at 50 to 200 a second, none going on past its first datagram, while
// the helper connects over a 100 ms path: the handshakes they start never push out the helper's.
TEST_F(AcceptTest, InitialsInTheHelpersNameNeverPushOutItsHandshake) {
  start();
  auto initials = fixture::capture_initials(400);
  ASSERT_EQ(initials.size(), 400u);
  fixture::UdpRelay path(fixture::endpoint_address(*server));
  path.delay(50ms);
  for (int per_second : {50, 100, 200}) {
    SCOPED_TRACE(per_second);
    std::jthread flood([&, gap = std::chrono::microseconds(1000000 / per_second)](std::stop_token stop) {
      std::vector<platform::UdpSocket> senders;
      for (int i = 0; i < 8; ++i) {
        senders.push_back(std::move(platform::UdpSocket::create(platform::IpFamily::v4).value()));
        ASSERT_TRUE(senders.back().bind({path.toward_server().ip, 0}));  // the helper's address
      }
      auto due = std::chrono::steady_clock::now();
      for (size_t n = 0; !stop.stop_requested(); ++n, due += gap) {
        std::this_thread::sleep_until(due);
        (void)senders[n % senders.size()].send_to(initials[n % initials.size()], fixture::endpoint_address(*server));
      }
    });
    std::this_thread::sleep_for(1s);
    constexpr int TRIES = 10;
    int got_in = 0;
    for (int i = 0; i < TRIES; ++i) {
      auto client = fixture::open_endpoint(false);
      auto conn = client->connect(path.address(), 5s);
      if (!conn) continue;
      auto id = (*conn)->open_stream(5s);
      if (!id) continue;
      QuicStream helper(client, *conn, *id);
      std::vector<std::uint8_t> hello{'h'};
      size_t before = [&] { std::lock_guard held(handlers.lock); return handlers.handed.size(); }();
      got_in += helper.write(hello) && handlers.wait_for(before + 1, 10s);
    }
    std::printf("%d Initials a second in the helper's name: it got in %d of %d times over a 100 ms path\n",
                per_second, got_in, TRIES);
    EXPECT_GE(got_in, TRIES - 1);
  }
}

TEST_F(AcceptTest, ClosingTheEndpointEndsTheAcceptLoop) {
  start();
  server->close(0, "off");
  EXPECT_EQ(accept_done.wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace quorvant::p2p
