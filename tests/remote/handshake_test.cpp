/*
 * Plays both ends of the pairing handshake over a local TCP pair and checks at which step each
 * failure is reported and with what text. Most tests put one real side against a hand-made peer:
 * host_against runs the real host on a thread while a callback sends the helper's bytes. The
 * helper's side is tested against a fake, a silent and a real host. The last test completes the
 * handshake and exchanges messages over the resulting sessions.
 */
#include "remote/handshake.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "session_fixture.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::tcp_transport;

// Fills the key with one repeated byte, so different arguments give keys that cannot match.
p2p::Key32 key_of(std::uint8_t b) {
  p2p::Key32 key;
  key.fill(b);
  return key;
}

// A short read limit keeps the tests with a silent peer fast.
HandshakeOptions quick() {
  HandshakeOptions options;
  options.timeouts.handshake_read = 300ms;
  return options;
}

// The host's side against a hand-made helper that sends `message_1` as its first frame.
struct HostAgainst {
  // The outer optional is empty until the host's thread has finished; the tests dereference it
  // first and so examine the expected inside.
  std::optional<std::expected<SecureSession, HandshakeError>> host;
  std::optional<IoResult<core::Bytes>> answer;  // what the helper read back
};

// Returns both the host's result and what the helper could read afterwards, so a test can tell a
// refusal with an answer from a silent one.
HostAgainst host_against(const std::function<void(p2p::Transport&)>& helper_sends) {
  auto pair = quorvant::testing::tcp_pair();
  auto helper = tcp_transport(std::move(pair.client));
  HostAgainst out;
  std::thread host([&] { out.host.emplace(responder_handshake(tcp_transport(std::move(pair.server)), key_of(1), quick())); });
  helper_sends(*helper);
  // Joining first makes out.host complete before it is used, and by then the host has sent
  // whatever it was going to send.
  host.join();
  (void)helper->set_read_timeout(2s);
  out.answer.emplace(read_frame(*helper));
  return out;
}

// A first message made by a real initiator with this key and payload.
std::function<void(p2p::Transport&)> first_message(const p2p::Key32& psk, std::string_view payload) {
  // The callback owns copies of the key and the payload, so it does not depend on the caller's
  // string.
  return [psk, payload = std::string(payload)](p2p::Transport& t) {
    NnPsk0Handshake noise(NoiseRole::initiator, psk);
    auto message = noise.write_message(core::as_bytes(payload));
    ASSERT_TRUE(message);
    ASSERT_TRUE(write_frame(t, *message));
  };
}

TEST(HandshakeTest, WrongPairingCodeIsRefusedWithoutAnAnswer) {
  auto r = host_against(first_message(key_of(2), PROTOCOL_ID));
  ASSERT_FALSE(*r.host);
  EXPECT_EQ(r.host->error().step, HandshakeStep::process);
  EXPECT_EQ(r.host->error().text, "неверный код сопряжения");
  ASSERT_FALSE(*r.answer);  // the connection closed with nothing sent
  // End of stream, not a time-out: the host closed the connection at once.
  EXPECT_EQ(r.answer->error().kind, IoErrorKind::unexpected_eof);
}

TEST(HandshakeTest, ForeignPayloadIsAnotherProgram) {
  std::string one_byte_off(PROTOCOL_ID);
  one_byte_off.back() = '3';
  // The right length with one byte changed, one byte too long, empty, and exactly filling the
  // buffer. With the right key each one decrypts, so the refusal comes from comparing the payload.
  for (const std::string& payload : {one_byte_off, std::string(PROTOCOL_ID) + "!", std::string(),
                                     std::string(HANDSHAKE_BUFFER, 'x')}) {
    auto r = host_against(first_message(key_of(1), payload));
    ASSERT_FALSE(*r.host) << payload;
    EXPECT_EQ(r.host->error().step, HandshakeStep::protocol_id);
    EXPECT_EQ(r.host->error().text, "чужая программа");
    EXPECT_FALSE(*r.answer);
  }
}

TEST(HandshakeTest, OversizedFirstMessageIsAWrongCode) {
  // Authentic, but its payload does not fit the host's 1,024-byte buffer.
  auto r = host_against(first_message(key_of(1), std::string(HANDSHAKE_BUFFER + 1, 'x')));
  ASSERT_FALSE(*r.host);
  EXPECT_EQ(r.host->error().text, "неверный код сопряжения");
  EXPECT_FALSE(*r.answer);
}

TEST(HandshakeTest, TruncatedOrMissingFirstFrameFailsTheRead) {
  auto closed = host_against([](p2p::Transport& t) {
    // The length prefix 0, 66 announces 66 bytes, but only three follow before the close.
    const std::uint8_t partial[] = {0, 66, 1, 2, 3};
    ASSERT_TRUE(t.write_all(partial));
    t.close();
  });
  ASSERT_FALSE(*closed.host);
  EXPECT_EQ(closed.host->error().step, HandshakeStep::read_message);
  EXPECT_EQ(closed.host->error().text, "failed to fill whole buffer");

  // Here the helper keeps its end open and sends nothing, so the host's 300 ms read limit ends the
  // wait.
  auto silent = host_against([](p2p::Transport&) {});
  ASSERT_FALSE(*silent.host);
  EXPECT_EQ(silent.host->error().step, HandshakeStep::read_message);
}

TEST(HandshakeTest, ReplyThatDoesNotDecryptIsAWrongCodeForTheHelper) {
  auto pair = quorvant::testing::tcp_pair();
  std::thread fake_host([&] {
    auto t = tcp_transport(std::move(pair.server));
    auto first = read_frame(*t);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 66u);
    // The frame itself is well formed, so the helper's read succeeds and only the decryption of
    // its 48 bytes fails.
    ASSERT_TRUE(write_frame(*t, core::Bytes(48, 0x5a)));
  });
  auto helper = initiator_handshake(tcp_transport(std::move(pair.client)), key_of(1), quick());
  // Join before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  fake_host.join();
  ASSERT_FALSE(helper);
  EXPECT_EQ(helper.error().step, HandshakeStep::process);
  EXPECT_EQ(helper.error().text, "неверный код сопряжения");
}

TEST(HandshakeTest, HelperWithAWrongCodeSeesTheConnectionEnd) {
  auto pair = quorvant::testing::tcp_pair();
  std::optional<std::expected<SecureSession, HandshakeError>> host;
  std::thread responder([&] { host.emplace(responder_handshake(tcp_transport(std::move(pair.server)), key_of(1), quick())); });
  auto helper = initiator_handshake(tcp_transport(std::move(pair.client)), key_of(9), quick());
  responder.join();
  ASSERT_FALSE(helper);
  // The host refuses without replying, so the helper only sees its read fail and cannot report a
  // wrong code itself.
  EXPECT_EQ(helper.error().step, HandshakeStep::read_message);
  ASSERT_FALSE(*host);
  EXPECT_EQ(host->error().text, "неверный код сопряжения");
}

TEST(HandshakeTest, SilentHostTimesTheHelperOut) {
  auto pair = quorvant::testing::tcp_pair();
  auto start = std::chrono::steady_clock::now();
  // The server end stays open but unread. The helper's first message still goes out, and waiting
  // for the reply is what fails.
  auto helper = initiator_handshake(tcp_transport(std::move(pair.client)), key_of(1), quick());
  ASSERT_FALSE(helper);
  EXPECT_EQ(helper.error().step, HandshakeStep::read_message);
  // The limit is 300 ms; the lower bound leaves room for timer inaccuracy.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(HandshakeTest, BothRolesAgreeOnTheTransportKeys) {
  auto sessions = fixture::connect_sessions({}, key_of(4));
  ASSERT_TRUE(sessions.helper && sessions.host);
  // One message each way, because the two directions use separate keys and one working direction
  // proves nothing about the other.
  ASSERT_TRUE(send_message(*sessions.helper, Json{{"hello", true}}));
  EXPECT_EQ(recv_message(*sessions.host, 5s).value(), Json({{"hello", true}}));
  ASSERT_TRUE(send_message(*sessions.host, Json{{"ok", true}}));
  EXPECT_EQ(recv_message(*sessions.helper, 5s).value(), Json({{"ok", true}}));
}

}  // namespace
}  // namespace quorvant::remote
