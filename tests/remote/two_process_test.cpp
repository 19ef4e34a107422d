// The session between two processes: this test on one side, session_peer on the other.
#include <chrono>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/json.h"
#include "p2p/pairing_keys.h"
#include "platform/process.h"
#include "remote/handshake.h"
#include "remote/session.h"
#include "host_session_fixture.h"
#include "session_fixture.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;

// The peer process gets the code in this form, while helper_keys() derives from the same
// characters in lower case with spaces; a change here needs the same change there, or the
// handshakes meant to succeed would fail.
constexpr const char* CODE = "K7QM-3XTP-9WHC-R2DV";

struct Peer {
  platform::Process process;
  std::unique_ptr<platform::LineReader> lines;

  std::string next_line() {
    auto line = lines->next(30000ms);
    EXPECT_TRUE(line) << "no output from session_peer";
    return line.value_or("");
  }
};

Peer start_peer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SESSION_PEER};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::SpawnOptions options;
  options.out = platform::Stdio::pipe;
  auto process = platform::spawn({SESSION_PEER, core::build_command_line(argv).value(), options});
  EXPECT_TRUE(process) << process.error();
  Peer peer{std::move(*process), nullptr};
  peer.lines = std::make_unique<platform::LineReader>(peer.process.stdout_pipe());
  return peer;
}

std::unique_ptr<p2p::Transport> connect_to(const std::string& port_line) {
  auto stream = platform::TcpStream::connect({"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port_line))}, 5000ms);
  EXPECT_TRUE(stream) << stream.error().message;
  return fixture::tcp_transport(std::move(*stream));
}

// The key derivation is the expensive part; the code the helper types differs only in form.
const p2p::PairingKeys& helper_keys() {
  static const p2p::PairingKeys keys = p2p::derive_pairing_key("k7qm 3xtp 9whc r2dv");
  return keys;
}

TEST(TwoProcessTest, HelperHereHostThereExchangeMessagesOfEverySize) {
  Peer host = start_peer({"respond", CODE});
  auto session = initiator_handshake(connect_to(host.next_line()), helper_keys().psk);
  ASSERT_TRUE(session) << session.error().text;

  // A string's two quotes count towards its size, so 60000 means 59998 letters; one byte cannot
  // hold a string, hence the number 5.
  auto of_size = [](size_t n) { return n == 1 ? Json(5) : Json(std::string(n - 2, 'q')); };
  // 60000 bytes is the most one chunk carries and 60001 needs a second one; the last size goes
  // close to the reading cap.
  for (size_t size : {size_t{1}, size_t{60000}, size_t{60001}, MAX_MESSAGE_READ - 64}) {
    Json message = of_size(size);
    ASSERT_EQ(core::to_compact(message).size(), size);
    ASSERT_TRUE(send_message(*session, message)) << size;
    auto echo = recv_message(*session, 30s);
    ASSERT_TRUE(echo && *echo) << size << (echo ? "" : echo.error().message);
    EXPECT_EQ(**echo, message) << size;
  }
  // `id` stands before `cmd` here, yet the expected text begins with {"cmd":"ping","id":, so the
  // comparison covers the order of keys as well as nesting, null and non-ASCII text.
  Json nested = {{"id", {{"n", Json::array({1, nullptr, "тест"})}}}, {"cmd", "ping"}};
  ASSERT_TRUE(send_message(*session, nested));
  // Keys arrive in byte order, as they were written.
  EXPECT_EQ(core::to_compact(*recv_message(*session, 30s).value()), core::to_compact_sorted(nested).value());

  ASSERT_TRUE(send_message(*session, Json{{"bye", true}}));
  EXPECT_EQ(host.next_line(), "bye");
  EXPECT_EQ(host.process.wait(), 0);
}

// The responding side is the one that detects the wrong code: the peer process prints the reason
// and exits with 3, while the initiator here only sees its read fail, without learning why.
TEST(TwoProcessTest, HostThereRefusesAHelperWithAnotherCode) {
  Peer host = start_peer({"respond", "AAAA-BBBB-CCCC-DDDD"});
  auto session = initiator_handshake(connect_to(host.next_line()), helper_keys().psk);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().step, HandshakeStep::read_message);  // no answer, the connection ended
  EXPECT_EQ(host.next_line(), "handshake failed: неверный код сопряжения");
  EXPECT_EQ(host.process.wait(), 3);
}

TEST(TwoProcessTest, HostHereAnswersAHelperThere) {
  for (const char* code : {CODE, "ZZZZ-ZZZZ-ZZZZ-ZZZZ"}) {
    // Port 0 lets the system pick a free port; binding before the peer starts means its connection
    // finds a listener.
    auto listener = platform::TcpListener::bind({"127.0.0.1", 0});
    ASSERT_TRUE(listener);
    Peer helper = start_peer({"initiate", std::to_string(listener->local_address()->port), code});
    auto accepted = listener->accept(30000ms);
    ASSERT_TRUE(accepted);
    auto session = responder_handshake(fixture::tcp_transport(std::move(accepted->first)), helper_keys().psk);
    // Compared as std::string, since `!=` on two `const char*` would compare addresses. With the
    // other code the host names the cause and the helper only sees the connection end in mid-read.
    if (std::string(code) != CODE) {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().text, "неверный код сопряжения");
      EXPECT_EQ(helper.next_line(), "handshake failed: failed to fill whole buffer");
      EXPECT_EQ(helper.process.wait(), 3);
      continue;
    }
    ASSERT_TRUE(session) << session.error().text;
    // An initiating peer sends this hello first, prints the reply it gets and exits, so the reply
    // must go out before its line is awaited.
    EXPECT_EQ(recv_message(*session, 30s).value(), Json({{"hello", true}}));
    ASSERT_TRUE(send_message(*session, Json{{"ok", true}, {"resume", "ABCDEFGHJKLMNPQRSTUVWXYZ"}}));
    EXPECT_EQ(helper.next_line(), R"({"ok":true,"resume":"ABCDEFGHJKLMNPQRSTUVWXYZ"})");
    EXPECT_EQ(helper.process.wait(), 0);
  }
}

using fixture::HostSessionTest;

// The host's session against a helper process playing a script.
TEST_F(HostSessionTest, ScriptedHelperThereIsServedOrRejectedHere) {
  host_->psk = helper_keys().psk;
  // `steps` drive the helper: `recv` prints the next message or `closed`, anything else is sent as
  // it stands. `output` lists the lines expected in return, so the four `recv` of the first case
  // have four lines. `result` is what host_session returns: true once the handshake succeeded,
  // even if no valid hello follows.
  struct Case {
    const char* what;
    const char* code;
    std::vector<std::string> steps;
    std::vector<std::string> output;
    bool result;
  };
  const Case cases[] = {
      {"a whole session",
       CODE,
       {R"({"hello":true,"login":"vera","cabinet":"C1","pc":"PC"})", "recv",
        R"({"id":"a","cmd":"ping"})", "recv",
        R"({"id":7,"cmd":"shutdown","args":{}})", "recv",
        R"({"bye":true})", "recv"},
       {"", R"({"id":"a","ok":true,"result":{"pong":true}})",
        R"({"error":"команда «shutdown» не разрешена","id":7,"ok":false})",
        R"({"bye":true,"reason":"Помощник отключился"})"},
       true},
      {"a wrong code", "AAAA-BBBB-CCCC-DDDD", {"recv"}, {"handshake failed: failed to fill whole buffer"}, false},
      {"silence after the handshake", CODE, {"recv"}, {"closed"}, true},
      {"a malformed hello", CODE, {R"({"hello":"yes"})", "recv"}, {"closed"}, true},
  };
  host_->timing.hello_wait = 300ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto listener = platform::TcpListener::bind({"127.0.0.1", 0});
    ASSERT_TRUE(listener);
    std::vector<std::string> args = {"script", std::to_string(listener->local_address()->port), c.code};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    Peer helper = start_peer(args);
    auto accepted_stream = listener->accept(30000ms);
    ASSERT_TRUE(accepted_stream);
    // Runs the whole session on this thread and returns when it is over; the helper's lines wait
    // in its pipe until they are read below.
    EXPECT_EQ(host_session(fixture::tcp_transport(std::move(accepted_stream->first)), "127.0.0.1", "tcp", *host_), c.result);
    for (const std::string& line : c.output) {
      std::string got = helper.next_line();
      if (line.empty()) {
        EXPECT_TRUE(got.starts_with(R"({"host":)")) << got;  // the accept
      } else {
        EXPECT_EQ(got, line);
      }
    }
    helper.process.wait();
  }
  // Two more cases run after the wrong code, yet its line must be the last one: neither silence
  // nor a malformed hello may add to the log.
  auto lines = log_lines();
  EXPECT_EQ(lines.front(), "vera (127.0.0.1) | Просит подключиться | true");
  EXPECT_EQ(lines.back(), "127.0.0.1 | Отклонено: неверный код сопряжения | false");
}

}  // namespace
}  // namespace quorvant::remote
