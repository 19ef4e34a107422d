#include "remote/session.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "session_fixture.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A string message whose compact form is exactly `size` bytes.
Json message_of_size(size_t size) { return Json(std::string(size - 2, 'm')); }

// How long a test waits for what the peer sends: it returns as soon as the message or error is
// there, so the limit only has to outlast a sanitizer build on a busy machine.
constexpr auto ARRIVAL = 60s;

// Sessions with the program's own limits: a transfer that is merely slow is not cut off.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { connect(SessionTimeouts{}); }
  void connect(const SessionTimeouts& timeouts) {
    sessions_ = fixture::connect_sessions(timeouts);
    ASSERT_TRUE(sessions_.helper && sessions_.host);
  }
  SecureSession& helper() { return *sessions_.helper; }
  SecureSession& host() { return *sessions_.host; }

  // Reads one raw frame on the host and decrypts it: what the helper put on the wire.
  core::Bytes next_chunk() {
    auto frame = read_frame(host().transport());
    EXPECT_TRUE(frame);
    core::Bytes plaintext(frame->size() - NOISE_TAG_LEN);
    EXPECT_TRUE(host().cipher().receive.decrypt_with_ad({}, *frame, plaintext));
    return plaintext;
  }
  // Encrypts `plaintext` as the helper would and writes it as one frame.
  void send_chunk(core::ByteView plaintext) {
    core::Bytes sealed(helper().cipher().send.sealed_size(plaintext.size()));
    ASSERT_TRUE(helper().cipher().send.encrypt_with_ad({}, plaintext, sealed));
    ASSERT_TRUE(write_frame(helper().transport(), sealed));
  }
  void send_chunk(std::uint8_t flag, std::string_view data) {
    core::Bytes plaintext{flag};
    plaintext.insert(plaintext.end(), data.begin(), data.end());
    send_chunk(plaintext);
  }
  IoError receive_error() {
    auto got = recv_message(host(), ARRIVAL);
    EXPECT_FALSE(got);
    return got ? IoError{} : got.error();
  }

  fixture::SessionPair sessions_;
};

TEST_F(SessionTest, MessagesTravelBothWaysWithKeysSorted) {
  ASSERT_TRUE(send_message(helper(), Json{{"id", 1}, {"cmd", "ping"}, {"args", nullptr}}));
  core::Bytes chunk = next_chunk();
  EXPECT_EQ(chunk[0], 0);
  EXPECT_EQ(core::to_string(core::ByteView(chunk).subspan(1)), R"({"args":null,"cmd":"ping","id":1})");

  ASSERT_TRUE(send_message(host(), Json{{"ok", true}, {"id", 1}, {"result", Json::array({1, "x"})}}));
  auto reply = recv_message(helper(), ARRIVAL);
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(core::to_compact(**reply), R"({"id":1,"ok":true,"result":[1,"x"]})");
}

TEST_F(SessionTest, MessagesAreCutIntoChunksOfAtMost60000Bytes) {
  struct Case {
    size_t size;
    std::vector<std::pair<std::uint8_t, size_t>> chunks;  // flag, data bytes
  };
  for (const Case& c : {Case{1, {{0, 1}}}, Case{60000, {{0, 60000}}}, Case{60001, {{1, 60000}, {0, 1}}},
                        Case{120001, {{1, 60000}, {1, 60000}, {0, 1}}},
                        Case{300001, {{1, 60000}, {1, 60000}, {1, 60000}, {1, 60000}, {1, 60000}, {0, 1}}}}) {
    Json message = c.size == 1 ? Json(7) : message_of_size(c.size);
    ASSERT_TRUE(send_message(helper(), message));
    for (auto [flag, length] : c.chunks) {
      core::Bytes chunk = next_chunk();
      EXPECT_EQ(chunk[0], flag) << c.size;
      EXPECT_EQ(chunk.size() - 1, length) << c.size;
    }
  }
}

TEST_F(SessionTest, SizesAroundChunkBoundariesAndNearTheCapArriveWhole) {
  for (size_t size : {size_t{60000}, size_t{60001}, MAX_MESSAGE_READ - 100}) {
    Json message = message_of_size(size);
    std::thread sender([&] { ASSERT_TRUE(send_message(helper(), message)); });
    auto got = recv_message(host(), ARRIVAL);
    sender.join();
    ASSERT_TRUE(got && *got) << size;
    EXPECT_EQ(**got, message) << size;
  }
}

TEST_F(SessionTest, BackToBackMessagesAreReadSeparately) {
  ASSERT_TRUE(send_message(helper(), Json{{"id", 1}}));
  ASSERT_TRUE(send_message(helper(), message_of_size(60001)));
  ASSERT_TRUE(send_message(helper(), Json{{"id", 3}}));
  EXPECT_EQ(recv_message(host(), ARRIVAL).value(), Json({{"id", 1}}));
  EXPECT_EQ(recv_message(host(), ARRIVAL).value(), message_of_size(60001));
  EXPECT_EQ(recv_message(host(), ARRIVAL).value(), Json({{"id", 3}}));
}

// The reader takes what the connection holds in large reads: frames cut at a read's end, and
// several messages in one read, still come out whole and in order, with a wait between two of
// them answered from what was read ahead.
TEST_F(SessionTest, MessagesSentAheadOfTheReaderArriveWholeAndInOrder) {
  std::vector<Json> messages;
  for (size_t size : {size_t{3}, size_t{200'000}, size_t{65'535}, size_t{7}, size_t{131'072}, size_t{60'001},
                      size_t{1'000'000}, size_t{12}}) {
    messages.push_back(Json::array({messages.size(), message_of_size(size)}));
  }
  std::thread sender([&] {
    for (const Json& message : messages) ASSERT_TRUE(send_message(helper(), message));
  });
  for (const Json& message : messages) {
    auto got = recv_message(host(), ARRIVAL);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, message);
  }
  sender.join();
  EXPECT_FALSE(recv_message(host(), 50ms).value());
}

TEST_F(SessionTest, NothingWithinTheWaitIsNoMessageAndConsumesNothing) {
  auto start = Clock::now();
  auto none = recv_message(host(), 100ms);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_GE(Clock::now() - start, 90ms);
  ASSERT_TRUE(send_message(helper(), Json{{"id", 2}}));
  EXPECT_EQ(recv_message(host(), ARRIVAL).value(), Json({{"id", 2}}));
}

// Sessions whose in-message limit is short, for the tests of a peer that stalls mid-message.
class StalledSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTimeouts timeouts;
    timeouts.message_read = 300ms;
    connect(timeouts);
  }
};

TEST_F(StalledSessionTest, StalledPeerInsideAMessageTimesOut) {
  // Half a frame header, then silence: the in-message limit applies, not the (far longer) wait.
  const std::uint8_t half = 0;
  ASSERT_TRUE(helper().transport().write_all({&half, 1}));
  auto start = Clock::now();
  EXPECT_EQ(receive_error().kind, IoErrorKind::timed_out);
  EXPECT_LT(Clock::now() - start, ARRIVAL / 2);
}

TEST_F(StalledSessionTest, StalledPeerBetweenChunksTimesOut) {
  send_chunk(1, "\"abc");
  EXPECT_EQ(receive_error().kind, IoErrorKind::timed_out);
}

TEST_F(SessionTest, TruncatedFrameWithThePeerGoneIsUnexpectedEof) {
  const std::uint8_t header[3] = {0, 40, 1};
  ASSERT_TRUE(helper().transport().write_all(header));
  helper().close();
  EXPECT_EQ(receive_error().kind, IoErrorKind::unexpected_eof);
}

TEST_F(SessionTest, EmptyPlaintextIsAnEmptyFrameButAnEmptyLastChunkEndsTheMessage) {
  send_chunk(1, "[1,");
  send_chunk(0, "2]");
  send_chunk(1, "[3]");
  send_chunk(0, "");
  EXPECT_EQ(recv_message(host(), ARRIVAL).value(), Json::parse("[1,2]"));
  EXPECT_EQ(recv_message(host(), ARRIVAL).value(), Json::parse("[3]"));

  send_chunk(core::Bytes{});
  IoError error = receive_error();
  EXPECT_EQ(error.kind, IoErrorKind::invalid_data);
  EXPECT_EQ(error.message, "пустой кадр");
}

TEST_F(SessionTest, ZeroLengthFrameFailsAuthentication) {
  ASSERT_TRUE(write_frame(helper().transport(), {}));
  IoError error = receive_error();
  EXPECT_EQ(error.kind, IoErrorKind::invalid_data);
  EXPECT_NE(error.message.find("decrypt"), std::string::npos) << error.message;
}

// The cap is tested after each chunk that announces more; the final chunk is appended without it.
TEST_F(SessionTest, EightMebibyteCapStopsContinuationsButNotTheFinalChunk) {
  // The reader takes chunks up to a full frame (65,518 data bytes), more than the writer sends.
  const size_t big = NOISE_MAX_PLAINTEXT - 1;
  // A string message: `continued` bytes in continuation chunks of up to `big`, then `last` bytes.
  auto send_string = [&](size_t continued, size_t last) {
    std::string opening = "\"";
    for (size_t sent = 0; sent < continued;) {
      size_t n = std::min(big, continued - sent);
      send_chunk(1, opening + std::string(n - opening.size(), 'a'));
      opening.clear();
      sent += n;
    }
    send_chunk(0, std::string(last - 1, 'a') + "\"");
  };
  struct Case {
    const char* name;
    size_t continued;
    size_t last;
  };
  const Case accepted[] = {
      {"exactly the cap in continuations, then a full final chunk", MAX_MESSAGE_READ, big},
      {"under the cap, then a final chunk that takes it past", MAX_MESSAGE_READ - 10, 1000},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.name);
    std::thread sender([&] { send_string(c.continued, c.last); });
    auto got = recv_message(host(), ARRIVAL);
    sender.join();
    ASSERT_TRUE(got && *got) << (got ? "" : got.error().message);
    EXPECT_EQ((*got)->get_ref<const std::string&>().size(), c.continued + c.last - 2);
  }
  // One byte past the cap in continuation chunks: refused at that chunk, before any final one.
  std::thread sender([&] {
    send_string(MAX_MESSAGE_READ + 1, 1);
  });
  IoError error = receive_error();
  sender.join();
  EXPECT_EQ(error.kind, IoErrorKind::invalid_data);
  EXPECT_EQ(error.message, "слишком большое сообщение");
}

TEST_F(SessionTest, ReplayedFrameBreaksTheSession) {
  core::Bytes plaintext = {0, '1'};
  core::Bytes first(plaintext.size() + NOISE_TAG_LEN);
  ASSERT_TRUE(helper().cipher().send.encrypt_with_ad({}, plaintext, first));
  ASSERT_TRUE(write_frame(helper().transport(), first));
  ASSERT_TRUE(write_frame(helper().transport(), first));  // replay
  EXPECT_EQ(recv_message(host(), ARRIVAL).value(), Json(1));
  EXPECT_EQ(receive_error().kind, IoErrorKind::invalid_data);
}

TEST_F(SessionTest, ReorderedFramesFailAuthentication) {
  core::Bytes plaintext = {0, '1'};
  core::Bytes first(plaintext.size() + NOISE_TAG_LEN), second(first.size());
  ASSERT_TRUE(helper().cipher().send.encrypt_with_ad({}, plaintext, first));
  ASSERT_TRUE(helper().cipher().send.encrypt_with_ad({}, plaintext, second));
  ASSERT_TRUE(write_frame(helper().transport(), second));
  EXPECT_EQ(receive_error().kind, IoErrorKind::invalid_data);
}

TEST_F(SessionTest, UnreadableJsonCarriesTheParsersText) {
  send_chunk(0, "{\"id\":");
  IoError error = receive_error();
  EXPECT_EQ(error.kind, IoErrorKind::invalid_data);
  EXPECT_TRUE(error.message.starts_with("JSON: ")) << error.message;
}

TEST_F(SessionTest, NestingBeyond64LevelsIsRefusedWhenRead) {
  auto nested = [](size_t depth) { return "{\"id\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
  send_chunk(0, nested(MAX_MESSAGE_DEPTH));
  auto ok = recv_message(host(), ARRIVAL);
  ASSERT_TRUE(ok && *ok) << (ok ? "" : ok.error().message);
  send_chunk(0, nested(MAX_MESSAGE_DEPTH + 1));
  IoError error = receive_error();
  EXPECT_EQ(error.kind, IoErrorKind::invalid_data);
  EXPECT_NE(error.message.find("recursion limit exceeded"), std::string::npos) << error.message;
}

TEST_F(SessionTest, PeerThatClosedIsUnexpectedEofWhileWaiting) {
  helper().close();
  EXPECT_EQ(receive_error().kind, IoErrorKind::unexpected_eof);
}

TEST_F(SessionTest, UnserialisableMessageSendsNothing) {
  auto sent = send_message(helper(), Json(std::string("\xff")));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, IoErrorKind::invalid_data);
  EXPECT_EQ(helper().cipher().send.nonce(), 0u);
}

// Keeps what is written, each write apart, and reads it back: both ends of a session in memory.
class RecordingTransport final : public p2p::Transport {
 public:
  explicit RecordingTransport(std::vector<core::Bytes>& writes) : writes_(writes) {}
  IoResult<size_t> read(std::span<std::uint8_t> buffer) override {
    if (writes_.empty()) return 0;
    size_t n = std::min(buffer.size(), writes_.front().size() - read_at_);
    std::copy_n(writes_.front().begin() + static_cast<std::ptrdiff_t>(read_at_), n, buffer.begin());
    if ((read_at_ += n) == writes_.front().size()) {
      writes_.erase(writes_.begin());
      read_at_ = 0;
    }
    return n;
  }
  IoResult<size_t> write(std::span<const std::uint8_t> bytes) override {
    writes_.emplace_back(bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<bool> wait_readable(p2p::Timeout) override { return !writes_.empty(); }
  IoResult<void> set_read_timeout(p2p::Timeout) override { return {}; }
  void close() override {}

 private:
  std::vector<core::Bytes>& writes_;
  size_t read_at_ = 0;
};

// A large message goes to the transport as a few writes of several frames each, not one write
// per chunk, and what was written reads back as the message; a small one is still one write.
TEST(SessionWrites, ALargeMessageGoesOutInAFewWritesOfWholeFrames) {
  NoiseKey key{};
  key[0] = 7;
  NoiseTransport sender_cipher, receiver_cipher;
  sender_cipher.send.initialize_key(key);
  receiver_cipher.receive.initialize_key(key);
  struct Case {
    size_t size;
    size_t most_writes;
  };
  for (const Case& c : {Case{12, 1}, Case{1 << 20, 6}, Case{MAX_MESSAGE_READ - 100, 40}}) {
    SCOPED_TRACE(c.size);
    std::vector<core::Bytes> writes;
    SecureSession sender(std::make_unique<RecordingTransport>(writes), sender_cipher);
    SecureSession receiver(std::make_unique<RecordingTransport>(writes), receiver_cipher);
    Json message = message_of_size(c.size);
    ASSERT_TRUE(send_message(sender, message));
    EXPECT_LE(writes.size(), c.most_writes);
    auto got = recv_message(receiver, ARRIVAL);
    ASSERT_TRUE(got && *got) << (got ? "" : got.error().message);
    EXPECT_EQ(**got, message);
    EXPECT_TRUE(writes.empty());
    sender_cipher = NoiseTransport{sender.cipher()};
    receiver_cipher = NoiseTransport{receiver.cipher()};
  }
}

}  // namespace
}  // namespace quorvant::remote
