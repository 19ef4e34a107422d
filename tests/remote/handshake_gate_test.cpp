// The handshake gate's places per source and in all, and reads that end at a handshake's
// deadline or once its place was given away, whatever their own time-out.
#include "remote/handshake_gate.h"

#include <gtest/gtest.h>

#include "remote/deadline_transport.h"
#include "session_fixture.h"
#include "support/tcp_pair.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(HandshakeGate, EachSourceGetsItsShareAndTheBusiestGivesWayWhenAllAreTaken) {
  auto gate = std::make_shared<HandshakeGate>(15s, 2, 5);
  auto a1 = gate->enter("a"), a2 = gate->enter("a");
  EXPECT_FALSE(gate->enter("a"));  // its share is used
  auto b1 = gate->enter("b"), b2 = gate->enter("b"), c1 = gate->enter("c");
  ASSERT_TRUE(a1 && a2 && b1 && b2 && c1);
  EXPECT_EQ(gate->running(), 5u);
  auto d1 = gate->enter("d");  // every place taken: the oldest of a busiest source goes
  ASSERT_TRUE(d1);
  EXPECT_TRUE(a1->evicted());
  EXPECT_FALSE(a2->evicted() || b1->evicted() || c1->evicted());
  EXPECT_EQ(gate->running(), 5u);
  a1.reset();  // an evicted place is not given back twice
  EXPECT_EQ(gate->running(), 5u);
  b2->leave();
  EXPECT_EQ(gate->running(), 4u);
  EXPECT_TRUE(gate->enter("a"));
}

// 40 attackers hold one handshake each, from addresses that sort after the helper's (IPv4 before
// IPv6, a lower IPv4 before a higher one): the helper's fresh handshake is never the one to go
// while the attackers keep coming.
TEST(HandshakeGate, AHelpersFreshHandshakeNeverGivesWayToManySourcesWithOneEach) {
  struct Case {
    const char* name;
    std::string helper;
    std::string attacker_prefix;
  };
  for (const Case& c : {Case{"IPv4 beside IPv4", "127.0.0.1", "127.0.0."}, Case{"IPv4 beside IPv6", "10.0.0.9", "fd00::"}}) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<HandshakeGate>(15s, HANDSHAKES_PER_SOURCE, HANDSHAKES_IN_ALL);
    std::vector<std::shared_ptr<HandshakeTicket>> attackers;
    auto attack = [&](int i) { attackers.push_back(gate->enter(c.attacker_prefix + std::to_string(2 + i % 40))); };
    for (int i = 0; i < 40; ++i) attack(i);
    auto helper = gate->enter(c.helper);
    ASSERT_TRUE(helper);
    for (int i = 40; i < 40 + int(HANDSHAKES_IN_ALL) - 1; ++i) {
      attack(i);
      ASSERT_FALSE(helper->evicted()) << "after attacker " << i;
    }
    // Each newcomer took the place of the one that had waited longest.
    for (size_t i = 0; i < attackers.size(); ++i) {
      EXPECT_EQ(attackers[i]->evicted(), i < attackers.size() - (HANDSHAKES_IN_ALL - 1)) << i;
    }
  }
}

TEST(HandshakeGate, AHandshakeThatProvedTheCodeKeepsItsPlace) {
  auto gate = std::make_shared<HandshakeGate>(15s, 4, 3);
  auto helper = gate->enter("127.0.0.1"), second = gate->enter("127.0.0.1");
  auto other = gate->enter("127.0.0.2");
  helper->prove();
  // The helper's source is the busiest and its handshake the oldest, yet its younger one goes.
  auto newcomer = gate->enter("127.0.0.3");
  ASSERT_TRUE(newcomer);
  EXPECT_FALSE(helper->evicted());
  EXPECT_TRUE(second->evicted());
  for (const auto& ticket : {other, newcomer}) ticket->prove();
  EXPECT_FALSE(gate->enter("127.0.0.4"));  // every place is held by a proved handshake
  EXPECT_FALSE(helper->evicted() || other->evicted() || newcomer->evicted());
}

TEST(DeadlineTransport, ReadsEndAtTheDeadlineOrWhenThePlaceIsGivenAway) {
  struct Case {
    const char* name;
    std::chrono::milliseconds total;
    bool evict;
    const char* text;
  };
  for (const Case& c : {Case{"deadline", 300ms, false, HANDSHAKE_DEADLINE_TEXT},
                        Case{"evicted", 60000ms, true, HANDSHAKE_EVICTED_TEXT}}) {
    SCOPED_TRACE(c.name);
    auto pair = quorvant::testing::tcp_pair();
    auto gate = std::make_shared<HandshakeGate>(c.total, 1, 1);
    auto ticket = gate->enter("a");
    DeadlineTransport transport(fixture::tcp_transport(std::move(pair.server)), ticket);
    ASSERT_TRUE(transport.set_read_timeout(std::chrono::nanoseconds(10s)));
    std::uint8_t byte = 1;
    ASSERT_TRUE(pair.client.send({&byte, 1}));
    std::uint8_t got = 0;
    ASSERT_EQ(transport.read({&got, 1}).value(), 1u);  // data within the time pass through
    std::jthread evictor;
    if (c.evict) evictor = std::jthread([gate] {
        std::this_thread::sleep_for(300ms);
        (void)gate->enter("b");
      });
    auto began = Clock::now();
    auto read = transport.read({&got, 1});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, IoErrorKind::timed_out);
    EXPECT_EQ(read.error().message, c.text);
    EXPECT_LT(Clock::now() - began, 8s);
  }
}

TEST(DeadlineTransport, ALiftedDeadlineLeavesTheGateAndRestoresTheReadTimeOut) {
  auto pair = quorvant::testing::tcp_pair();
  auto gate = std::make_shared<HandshakeGate>(200ms, 1, 1);
  DeadlineTransport transport(fixture::tcp_transport(std::move(pair.server)), gate->enter("a"));
  ASSERT_TRUE(transport.set_read_timeout(std::chrono::nanoseconds(1500ms)));
  ASSERT_TRUE(transport.lift());
  EXPECT_EQ(gate->running(), 0u);
  std::this_thread::sleep_for(300ms);  // past the deadline, which no longer applies
  auto began = Clock::now();
  std::uint8_t got = 0;
  auto read = transport.read({&got, 1});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, IoErrorKind::timed_out);
  EXPECT_GE(Clock::now() - began, 1400ms);
}

}  // namespace
}  // namespace quorvant::remote
