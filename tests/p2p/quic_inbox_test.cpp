// A stream's inbox of received bytes: order kept across the ring's wrap and growth, the answers
// once nothing is left (FIN, reset, connection end), time-outs that take nothing, a reader woken
// from another thread, and the credit handed back in steps.
#include "p2p/quic_core.h"

#include <gtest/gtest.h>

#include <thread>
#include <variant>

namespace quorvant::p2p::detail {
namespace {

using namespace std::chrono_literals;
using InboxBytes = std::vector<std::uint8_t>;

// Byte `at` of the one stream every case adds from, so that any reordering shows.
std::uint8_t inbox_byte(size_t at) { return static_cast<std::uint8_t>(at * 7 + (at >> 9)); }

// The inbox and how far the stream was added and taken.
struct InboxCursor {
  StreamInbox inbox;
  size_t added = 0, taken = 0;

  void add(size_t size, bool fin = false) {
    InboxBytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = inbox_byte(added + i);
    added += size;
    inbox.add(bytes, fin);
    inbox.announce();  // as the strand does after each batch of datagrams
  }
  // Takes up to `max` without waiting and checks the bytes against the stream.
  size_t take(size_t max) {
    size_t credit = 0;
    StreamRead got = inbox.take(max, 0ns, {}, credit);
    if (got.outcome != StreamOutcome::data) {
      ADD_FAILURE() << "no data at " << taken;
      return 0;
    }
    for (size_t i = 0; i < got.bytes.size(); ++i) {
      if (got.bytes[i] != inbox_byte(taken + i)) {
        ADD_FAILURE() << "byte " << taken + i << " out of order";
        break;
      }
    }
    taken += got.bytes.size();
    return got.bytes.size();
  }
};

struct Add {
  size_t size;
};
struct Take {
  size_t max, expected;
};

TEST(QuicInboxTest, BytesComeOutInOrderAcrossTheRingsWrapAndGrowth) {
  struct Case {
    const char* name;
    std::vector<std::variant<Add, Take>> steps;
  };
  const std::vector<Case> cases = {
      {"less than asked, then exactly", {Add{1000}, Take{4096, 1000}, Add{300}, Take{300, 300}}},
      {"a take smaller than what waits", {Add{5000}, Take{1200, 1200}, Take{10000, 3800}}},
      {"the tail wraps to the start", {Add{40000}, Take{30000, 30000}, Add{40000}, Take{100000, 50000}}},
      {"growth while wrapped", {Add{40000}, Take{30000, 30000}, Add{40000}, Add{60000}, Take{200000, 110000}}},
      {"growth far past double", {Add{10}, Add{300000}, Take{65536, 65536}, Add{1}, Take{1000000, 234475}}},
      {"many small adds around the ring", {Add{60000}, Take{59000, 59000}, Add{3000}, Add{3000}, Take{7000, 7000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InboxCursor cursor;
    for (const auto& step : c.steps) {
      if (auto* add = std::get_if<Add>(&step)) {
        cursor.add(add->size);
      } else {
        const auto& take = std::get<Take>(step);
        EXPECT_EQ(cursor.take(take.max), take.expected);
      }
    }
    EXPECT_EQ(cursor.taken, cursor.added);
  }
}

TEST(QuicInboxTest, WhenNothingIsLeftTheStreamsEndAnswers) {
  size_t credit = 0;
  {
    SCOPED_TRACE("FIN after bytes: the bytes, then finished, again and again");
    InboxCursor cursor;
    cursor.add(100, true);
    EXPECT_EQ(cursor.take(1000), 100u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(cursor.inbox.take(10, 0ns, {}, credit).outcome, StreamOutcome::finished);
  }
  {
    SCOPED_TRACE("a reset drops what was not read and answers with its text");
    InboxCursor cursor;
    cursor.add(100);
    cursor.inbox.reset("reset 7");
    cursor.add(50);  // after the reset nothing more is kept
    StreamRead got = cursor.inbox.take(1000, 0ns, {}, credit);
    EXPECT_EQ(got.outcome, StreamOutcome::failed);
    EXPECT_EQ(got.error, "reset 7");
  }
  {
    SCOPED_TRACE("a connection end leaves the bytes readable first");
    InboxCursor cursor;
    cursor.add(100);
    cursor.inbox.end("gone");
    cursor.inbox.end("later text");
    EXPECT_EQ(cursor.take(1000), 100u);
    StreamRead got = cursor.inbox.take(1000, 0ns, {}, credit);
    EXPECT_EQ(got.outcome, StreamOutcome::failed);
    EXPECT_EQ(got.error, "gone");
  }
}

TEST(QuicInboxTest, ATimeOutTakesNothingAndAWaitingReaderIsWokenByBytes) {
  InboxCursor cursor;
  size_t credit = 0;
  EXPECT_EQ(cursor.inbox.take(10, 1ms, {}, credit).outcome, StreamOutcome::timed_out);
  std::thread writer([&] { cursor.add(10); });
  StreamRead got = cursor.inbox.take(100, std::nullopt, {}, credit);  // no time-out: woken by the bytes
  writer.join();
  ASSERT_EQ(got.outcome, StreamOutcome::data);
  EXPECT_EQ(got.bytes, InboxBytes({inbox_byte(0), inbox_byte(1), inbox_byte(2), inbox_byte(3), inbox_byte(4),
                                   inbox_byte(5), inbox_byte(6), inbox_byte(7), inbox_byte(8), inbox_byte(9)}));
}

TEST(QuicInboxTest, CreditGoesBackInStepsAndNoByteIsCreditedTwice) {
  InboxCursor cursor;
  size_t credited = 0, credit = 0;
  for (int i = 0; i < 40; ++i) {
    cursor.add(10000);
    StreamRead got = cursor.inbox.take(10000, 0ns, {}, credit);
    ASSERT_EQ(got.outcome, StreamOutcome::data);
    cursor.taken += got.bytes.size();
    EXPECT_TRUE(credit == 0 || credit >= CREDIT_STEP);
    credited += credit;
    EXPECT_LE(credited, cursor.taken);
    EXPECT_LT(cursor.taken - credited, CREDIT_STEP);  // what is held back stays under one step
  }
}

}  // namespace
}  // namespace quorvant::p2p::detail
