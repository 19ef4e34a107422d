// QuicStream over loopback: chunked reads, the buffered remainder, the peer finishing, closing,
// a peer that stops reading, time-outs that lose nothing, release as the peer sees it, and many
// connections moving data at once.
#include "p2p/quic_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/hex.h"
#include "core/sha256.h"
#include "quic_test_support.h"
#include "support/eventually.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using namespace std::chrono_literals;
using namespace quorvant::p2p::fixture;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using quorvant::testing::eventually;

// Byte i is seed + i * 31 + i / 2048, modulo 256: pattern(10, 9) starts 9, 40, 71. As 31 is odd,
// 256 neighbours all differ, and the shift by one every 2,048 bytes keeps blocks from repeating.
// Two 65,536-byte pieces in a row differ by 32 at each place, so swapped or lost pieces show in a
// comparison.
Bytes pattern(size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 11));
  return out;
}

struct QuicStreamTest : quorvant::testing::MachineTest {
  void SetUp() override {
    MachineTest::SetUp();
    QUORVANT_REQUIRE_NET_FRAME();
  }
};

TEST_F(QuicStreamTest, FramesSpanChunksAndARemainderIsServedWithoutWaiting) {
  auto pair = quic_stream_pair();
  ASSERT_TRUE(pair.helper && pair.host);
  Bytes frame = pattern(200'000, 1);  // more than three 65,536-byte chunks
  ASSERT_TRUE(pair.helper->write_all(frame));
  Bytes got(frame.size());
  ASSERT_TRUE(pair.host->read_exact(got));
  EXPECT_EQ(got, frame);

  Bytes two = pattern(10, 9);  // a 6-byte frame and the start of the next
  ASSERT_TRUE(pair.helper->write_all(two));
  Bytes first(6);
  ASSERT_TRUE(pair.host->read_exact(first));
  EXPECT_EQ(first, Bytes(two.begin(), two.begin() + 6));
  // What lies past position() was received but not yet handed out: 10 bytes arrived, 6 were read,
  // 4 remain.
  EXPECT_EQ(pair.host->buffer().size() - pair.host->position(), 4u);
  // Nothing more is on its way, so only the buffered remainder can make these true: 1 ns is too
  // short to wait for the network, and without a time-out a wait that ignored the buffer would
  // hang.
  for (Timeout timeout : {Timeout(1ns), Timeout(std::nullopt)}) {
    auto ready = pair.host->wait_readable(timeout);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(*ready);
  }
  EXPECT_EQ(pair.host->read_timeout(), std::nullopt);  // neither used nor changed
  Bytes rest(4);
  ASSERT_TRUE(pair.host->read_exact(rest));
  EXPECT_EQ(rest, Bytes(two.begin() + 6, two.end()));
}

TEST_F(QuicStreamTest, APeerThatFinishesGivesUnexpectedEofOnWaitAndRead) {
  auto pair = quic_stream_pair();
  ASSERT_TRUE(pair.helper && pair.host);
  // Ends only the helper's sending side, through the connection; close() on the stream would give
  // the host a reset instead of an end of file.
  pair.helper_conn->finish(pair.helper->id());
  auto waited = pair.host->wait_readable(20s);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, IoErrorKind::unexpected_eof);
  Bytes some(3);
  // The wait did not use up the end of the stream: a read after it gets the same answer.
  auto read = pair.host->read_exact(some);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, IoErrorKind::unexpected_eof);
}

TEST_F(QuicStreamTest, CloseResetsThePeersPendingAndLaterReadsWithBye) {
  auto pair = quic_stream_pair();
  ASSERT_TRUE(pair.helper && pair.host);
  // Written by the reader thread and looked at only after join(), so it needs no lock.
  std::optional<IoResult<void>> pending;
  std::thread reader([&] {
    Bytes some(5);
    pending = pair.host->read_exact(some);
  });
  pair.helper->close();
  reader.join();
  Bytes some(5);
  // The read may begin before or after the close arrives, and both must end alike; the second read
  // shows that the reset stays in force.
  for (const auto& result : {*pending, pair.host->read_exact(some)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoErrorKind::connection_reset);
    EXPECT_THAT(result.error().message, HasSubstr("код 0, причина «bye»"));
  }
}

TEST_F(QuicStreamTest, AWriteToAPeerThatStopsReadingTimesOutOnceTheWindowIsFull) {
  // The short write deadline lets the stalled write fail after a second.
  auto pair = quic_stream_pair(QuicTimings{.write_deadline = 1s});
  ASSERT_TRUE(pair.helper && pair.host);
  Bytes piece = pattern(65536, 3);
  std::optional<IoError> error;
  // The first writes succeed because the windows still have room. The host never reads, so no new
  // credit comes back and a later write has to wait until its deadline.
  for (int i = 0; i < 256 && !error; ++i) {  // 16 MiB: far more than the windows
    auto written = pair.helper->write(piece);
    if (!written) error = written.error();
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, IoErrorKind::timed_out);
}

TEST_F(QuicStreamTest, AReadThatTimesOutLosesNothingThatComesLater) {
  auto pair = quic_stream_pair();
  ASSERT_TRUE(pair.helper && pair.host);
  ASSERT_TRUE(pair.host->set_read_timeout(100ms));
  Bytes one(1);
  auto timed_out = pair.host->read(one);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, IoErrorKind::timed_out);
  // Running out of time is an error for read() but a plain false for wait_readable(), hence the
  // separate checks of result and value.
  auto nothing = pair.host->wait_readable(50ms);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  Bytes later = pattern(70'000, 5);
  ASSERT_TRUE(pair.helper->write_all(later));
  // The 100 ms limit would otherwise still hold for the long read below and could cut it short on
  // a slow machine.
  ASSERT_TRUE(pair.host->set_read_timeout(std::nullopt));
  Bytes got(later.size());
  ASSERT_TRUE(pair.host->read_exact(got));
  EXPECT_EQ(got, later);
}

TEST_F(QuicStreamTest, ReleaseSendsFinAfterTheLastByteAndStopSendingForUnreadData) {
  auto pair = quic_stream_pair();
  ASSERT_TRUE(pair.helper && pair.host);
  ASSERT_TRUE(pair.helper->write_all(pattern(3, 8)));
  Bytes got(3);
  ASSERT_TRUE(pair.host->read_exact(got));
  EXPECT_EQ(got, pattern(3, 8));
  // The host writes far more than the helper's window; the helper never reads it.
  std::optional<IoError> host_error;
  // Tells the main thread how far the writer got; host_error is not atomic and is read there only
  // after join().
  std::atomic<int> pieces{0};
  std::thread writer([&] {
    Bytes piece = pattern(65536, 7);
    while (!host_error) {
      if (auto written = pair.host->write(piece); !written) host_error = written.error();
      ++pieces;
    }
  });
  while (pieces < 2) std::this_thread::yield();  // the host is writing
  // Taken while the helper is alive: it is the helper's own port, which the test binds again at
  // the end.
  std::uint16_t port = pair.host_conn->remote_address().port;
  pair.helper_conn = nullptr;
  pair.helper.reset();  // the last handles of the helper's connection and endpoint
  writer.join();
  ASSERT_TRUE(host_error);
  EXPECT_EQ(host_error->kind, IoErrorKind::connection_reset);
  // The helper's connection closes right after its STOP_SENDING; a writer between two writes may
  // learn of the close first.
  EXPECT_THAT(host_error->message,
              ::testing::AnyOf(HasSubstr("остановил чтение потока"), HasSubstr("партнёр закрыл соединение")));
  Bytes more(1);
  auto end = pair.host->read(more);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, IoErrorKind::unexpected_eof);  // FIN came after the last byte

  // The port comes free once a receive handler that still holds the socket has returned.
  auto rebound = platform::UdpSocket::create(platform::IpFamily::v6);
  // With v6_only off, the wildcard address claims the port for IPv4 as well, as a dual socket
  // does.
  ASSERT_TRUE(rebound && rebound->set_v6_only(false));
  platform::SockAddr any{platform::IpAddress{platform::IpFamily::v6, {}}, port};
  EXPECT_TRUE(eventually([&] { return rebound->bind(any).has_value(); }, "the port released"));
}

TEST_F(QuicStreamTest, TwentyConnectionsMoveEightMebibytesEachWayAtOnce) {
  constexpr size_t SIZE = 8 * 1024 * 1024;
  constexpr int CONNECTIONS = 20;
  // Filled completely before a thread starts: growth would move the pairs and leave the threads'
  // references dangling.
  std::vector<QuicStreamPair> pairs;
  for (int i = 0; i < CONNECTIONS; ++i) {
    pairs.push_back(quic_stream_pair());
    ASSERT_TRUE(pairs.back().helper && pairs.back().host);
  }
  auto send = [](QuicStream& stream, std::uint8_t seed) {
    Bytes data = pattern(SIZE, seed);
    for (size_t at = 0; at < SIZE; at += 65536) {
      if (!stream.write_all({data.data() + at, std::min<size_t>(65536, SIZE - at)})) return false;
    }
    return true;
  };
  // Keeps a running digest instead of 8 MiB per receiver. SIZE is exactly 128 pieces of 65,536
  // bytes; with an uneven size the last read_exact would wait for bytes that never come. The
  // failure text can't equal a hex digest, so a failed read shows in the final comparison.
  auto receive = [](QuicStream& stream) {
    core::Sha256 digest;
    Bytes piece(65536);
    for (size_t at = 0; at < SIZE; at += piece.size()) {
      if (!stream.read_exact(piece)) return std::string("read failed");
      digest.update({reinterpret_cast<const char*>(piece.data()), piece.size()});
    }
    return core::to_hex(digest.finish());
  };
  std::vector<std::string> digests(CONNECTIONS * 2);
  // Threads write neighbouring elements at the same time, which int allows; std::vector<bool>
  // packs its elements into shared words, and that would be a data race.
  std::vector<int> sent(CONNECTIONS * 2);
  {
    // The jthreads join at the end of this block, so the results below are complete when they are
    // checked.
    std::vector<std::jthread> threads;
    for (int i = 0; i < CONNECTIONS; ++i) {
      auto& pair = pairs[i];
      // Slot 2i is helper to host, 2i + 1 the way back: connection 3 uses slots 6 and 7 with seeds
      // 3 and 103. No two directions share a seed, so bytes that strayed into another stream would
      // change its digest. The index is captured by value because the loop goes on while the
      // threads run.
      threads.emplace_back([&, i] { sent[2 * i] = send(*pair.helper, static_cast<std::uint8_t>(i)); });
      threads.emplace_back([&, i] { sent[2 * i + 1] = send(*pair.host, static_cast<std::uint8_t>(100 + i)); });
      threads.emplace_back([&, i] { digests[2 * i] = receive(*pair.host); });
      threads.emplace_back([&, i] { digests[2 * i + 1] = receive(*pair.helper); });
    }
  }
  for (int i = 0; i < CONNECTIONS; ++i) {
    SCOPED_TRACE(i);
    Bytes a = pattern(SIZE, static_cast<std::uint8_t>(i)), b = pattern(SIZE, static_cast<std::uint8_t>(100 + i));
    EXPECT_TRUE(sent[2 * i] && sent[2 * i + 1]);
    EXPECT_EQ(digests[2 * i], core::sha256_hex({reinterpret_cast<const char*>(a.data()), a.size()}));
    EXPECT_EQ(digests[2 * i + 1], core::sha256_hex({reinterpret_cast<const char*>(b.data()), b.size()}));
  }
}

TEST_F(QuicStreamTest, TheRoundTripEstimateIsSmallOnLoopback) {
  auto pair = quic_stream_pair();
  ASSERT_TRUE(pair.helper && pair.host);
  // The bound is loose for a busy machine, and an estimate rounded down to 0 passes too.
  EXPECT_LT(pair.helper->rtt_ms(), 1000u);
  EXPECT_LT(pair.host->rtt_ms(), 1000u);
}

}  // namespace
}  // namespace quorvant::p2p
