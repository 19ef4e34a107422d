/*
 * Checks the transport in two ways. A connected TCP pair shows how timeouts, waiting and a closed
 * peer behave on real sockets, while a scripted transport feeds chosen results to the shared
 * read_exact and write_all loops. The second way reaches interrupted calls and zero-length writes,
 * which a real socket does not produce on demand.
 */
#include "p2p/transport.h"

#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "support/tcp_pair.h"

namespace quorvant::p2p {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each test gets a fresh connection; `near` is the end under test in these cases and `far` plays
// the peer.
struct TcpTransportTest : ::testing::Test {
  testing::TcpPair pair = testing::tcp_pair();
  TcpTransport near{std::move(pair.server)};
  TcpTransport far{std::move(pair.client)};
};

TEST(ReceiveTimeoutMillis, RoundsUpCapsAndRefusesZero) {
  struct Case {
    Timeout timeout;
    std::uint32_t millis;
  };
  const auto max = std::numeric_limits<std::uint32_t>::max();
  // Part of a millisecond rounds up, so 1 ns gives 1 and 1500 us gives 2 and a short limit never
  // turns into 0, the value for no timeout. A hundred years is about 3.15 million million ms and
  // is capped at the 32-bit maximum.
  for (const Case& c : {Case{std::nullopt, 0}, Case{1ns, 1}, Case{1ms, 1}, Case{1500us, 2}, Case{30s, 30000},
                        Case{std::chrono::milliseconds(max), max}, Case{std::chrono::hours(24 * 365 * 100), max}}) {
    auto millis = receive_timeout_millis(c.timeout);
    ASSERT_TRUE(millis);
    EXPECT_EQ(*millis, c.millis) << (c.timeout ? c.timeout->count() : -1);
  }
  auto zero = receive_timeout_millis(0ns);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, IoErrorKind::invalid_input);
}

TEST_F(TcpTransportTest, WaitReadableTimesOutAndItsLimitStaysForLaterReads) {
  auto start = Clock::now();
  auto readable = near.wait_readable(100ms);
  ASSERT_TRUE(readable);
  EXPECT_FALSE(*readable);
  // The bound sits a little under 100 ms to allow for coarse timers.
  EXPECT_GE(Clock::now() - start, 90ms);

  start = Clock::now();
  std::uint8_t byte;
  // No timeout is set between the two calls, so this read can end only through the limit that
  // wait_readable left behind.
  auto r = near.read({&byte, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::timed_out);
  EXPECT_GE(Clock::now() - start, 90ms);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(TcpTransportTest, WaitReadableSeesDataWithoutTakingIt) {
  ASSERT_TRUE(far.write_all(bytes("ab")));
  ASSERT_TRUE(near.wait_readable(5s).value());
  // The second wait has no limit and returns because both bytes are still queued. Had a wait taken
  // one, read_exact would lack its second byte.
  ASSERT_TRUE(near.wait_readable(std::nullopt).value());
  std::uint8_t got[2];
  ASSERT_TRUE(near.read_exact(got));
  EXPECT_EQ(got[0], 'a');
  EXPECT_EQ(got[1], 'b');
}

TEST_F(TcpTransportTest, ReadExactGathersPiecesThatArriveApart) {
  std::thread writer([this] {
    // Five separate writes with pauses, so that one read is unlikely to deliver the whole word and
    // read_exact has to loop.
    for (char c : std::string("hello")) {
      (void)far.write_all(bytes(std::string(1, c)));
      std::this_thread::sleep_for(5ms);
    }
  });
  std::uint8_t got[5];
  ASSERT_TRUE(near.set_read_timeout(5s));
  ASSERT_TRUE(near.read_exact(got));
  writer.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 5), "hello");
}

TEST_F(TcpTransportTest, ClosedPeerIsUnexpectedEofForWaitAndReadExact) {
  ASSERT_TRUE(far.write_all(bytes("x")));
  far.close();
  std::uint8_t got[2];
  // One byte arrives where two are wanted: the end of the stream after a partial read is an error,
  // not a short success.
  auto partial = near.read_exact(got);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().kind, IoErrorKind::unexpected_eof);
  EXPECT_EQ(partial.error().message, "failed to fill whole buffer");
  // With the byte consumed and the peer gone, waiting reports the end of the stream as an error
  // instead of calling the socket readable.
  auto wait = near.wait_readable(1s);
  ASSERT_FALSE(wait);
  EXPECT_EQ(wait.error().kind, IoErrorKind::unexpected_eof);
}

TEST_F(TcpTransportTest, ZeroTimeoutIsRefusedByBothSetters) {
  EXPECT_EQ(near.set_read_timeout(0ns).error().kind, IoErrorKind::invalid_input);
  EXPECT_EQ(near.wait_readable(0ns).error().kind, IoErrorKind::invalid_input);
}

// A scripted transport: reads hand out one queued piece at a time, writes take at most `limit`.
class ScriptedTransport : public Transport {
 public:
  std::vector<IoResult<size_t>> reads;
  std::vector<IoResult<size_t>> writes;
  IoResult<size_t> read(std::span<std::uint8_t> buffer) override {
    // Each call uses up one entry, so a test must queue at least as many results as the loop will
    // ask for; front() on an empty vector is undefined.
    auto r = reads.front();
    reads.erase(reads.begin());
    if (r) {
      *r = std::min(*r, buffer.size());
      std::fill_n(buffer.begin(), *r, 'z');
    }
    return r;
  }
  IoResult<size_t> write(std::span<const std::uint8_t> bytes) override {
    auto r = writes.front();
    writes.erase(writes.begin());
    // A script may offer more than is left: 10 against four remaining bytes counts as 4.
    if (r) *r = std::min(*r, bytes.size());
    return r;
  }
  IoResult<void> flush() override { return {}; }
  IoResult<bool> wait_readable(Timeout) override { return true; }
  IoResult<void> set_read_timeout(Timeout) override { return {}; }
  void close() override {}
};

TEST(TransportTest, InterruptedCallsAreRetriedAndZeroWritesFail) {
  const auto interrupted = std::unexpected(IoError::of(IoErrorKind::interrupted, "EINTR"));
  ScriptedTransport t;
  // Two bytes, an interruption and three bytes fill the buffer of five exactly, so the
  // interruption must lose nothing and count for nothing.
  t.reads = {2, interrupted, 3};
  std::uint8_t buffer[5];
  EXPECT_TRUE(t.read_exact(buffer));

  t.writes = {1, interrupted, 10};
  EXPECT_TRUE(t.write_all(bytes("abcde")));
  // After two bytes the transport accepts none. write_all has to give up here, as repeating a
  // write that makes no progress might never end.
  t.writes = {2, 0};
  auto zero = t.write_all(bytes("abcde"));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, IoErrorKind::write_zero);

  // Only an interruption is retried; this error must come back unchanged from the first read.
  t.reads = {std::unexpected(IoError::of(IoErrorKind::connection_reset, "reset"))};
  EXPECT_EQ(t.read_exact(buffer).error().kind, IoErrorKind::connection_reset);
}

}  // namespace
}  // namespace quorvant::p2p
