// The session between two processes: this test on one side, session_peer on the other.
#include <chrono>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/json.h"
#include "p2p/pairing_keys.h"
#include "platform/process.h"
#include "remote/handshake.h"
#include "remote/session.h"
#include "session_fixture.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;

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
  return testing::tcp_transport(std::move(*stream));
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

  auto of_size = [](size_t n) { return n == 1 ? Json(5) : Json(std::string(n - 2, 'q')); };
  for (size_t size : {size_t{1}, size_t{60000}, size_t{60001}, MAX_MESSAGE_READ - 64}) {
    Json message = of_size(size);
    ASSERT_EQ(core::to_compact(message).size(), size);
    ASSERT_TRUE(send_message(*session, message)) << size;
    auto echo = recv_message(*session, 30s);
    ASSERT_TRUE(echo && *echo) << size << (echo ? "" : echo.error().message);
    EXPECT_EQ(**echo, message) << size;
  }
  Json nested = {{"id", {{"n", Json::array({1, nullptr, "тест"})}}}, {"cmd", "ping"}};
  ASSERT_TRUE(send_message(*session, nested));
  // Keys arrive in byte order, as they were written.
  EXPECT_EQ(core::to_compact(*recv_message(*session, 30s).value()), core::to_compact_sorted(nested).value());

  ASSERT_TRUE(send_message(*session, Json{{"bye", true}}));
  EXPECT_EQ(host.next_line(), "bye");
  EXPECT_EQ(host.process.wait(), 0);
}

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
    auto listener = platform::TcpListener::bind({"127.0.0.1", 0});
    ASSERT_TRUE(listener);
    Peer helper = start_peer({"initiate", std::to_string(listener->local_address()->port), code});
    auto accepted = listener->accept(30000ms);
    ASSERT_TRUE(accepted);
    auto session = responder_handshake(testing::tcp_transport(std::move(accepted->first)), helper_keys().psk);
    if (std::string(code) != CODE) {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().text, "неверный код сопряжения");
      EXPECT_EQ(helper.next_line(), "handshake failed: failed to fill whole buffer");
      EXPECT_EQ(helper.process.wait(), 3);
      continue;
    }
    ASSERT_TRUE(session) << session.error().text;
    EXPECT_EQ(recv_message(*session, 30s).value(), Json({{"hello", true}}));
    ASSERT_TRUE(send_message(*session, Json{{"ok", true}, {"resume", "ABCDEFGHJKLMNPQRSTUVWXYZ"}}));
    EXPECT_EQ(helper.next_line(), R"({"ok":true,"resume":"ABCDEFGHJKLMNPQRSTUVWXYZ"})");
    EXPECT_EQ(helper.process.wait(), 0);
  }
}

}  // namespace
}  // namespace quorvant::remote
