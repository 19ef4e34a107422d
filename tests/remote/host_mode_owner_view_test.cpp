// What the owner reads about a running mode under attack: the in-app log view (newest 100 lines)
// keeps an admitted session however many sources are refused, and what a connection sends in
// place of its hello is logged as what it is.
#include <algorithm>

#include "host_mode_fixture.h"
#include "remote/host_session.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::HELLO;
using fixture::HostModeTest;
using fixture::port_of;
using testing::eventually;

using fixture::WRONG_CODE;

// "who | what | ok" of the owner's view, oldest first.
std::vector<std::string> view_lines() {
  std::vector<std::string> lines;
  const Json status = HostModeTest::info();
  for (const Json& entry : status["log"]) {
    lines.push_back(entry["who"].get<std::string>() + " | " + entry["what"].get<std::string>() + " | " +
                    (entry["ok"].get<bool>() ? "true" : "false"));
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

bool in_view(const std::string& line) {
  auto lines = view_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class HostOwnerViewTest : public HostModeTest {
 public:
  void SetUp() override {
    HostModeTest::SetUp();
    set_service_log_clock(clock_);  // the refusals' minutes pass when the test moves the clock
    options_.starts_clock = clock_;  // and so does the bound on starts its many tries meet
    set_host_mode_options(options_);
    page_allows();
    auto status = start();
    ASSERT_TRUE(status) << status.error();
    port_ = port_of(*status);
    psk_ = p2p::derive_pairing_key((*status)["code"].get<std::string>()).psk;
  }
  void TearDown() override {
    HostModeTest::TearDown();
    set_service_log_clock(platform::system_clock());
  }
  std::expected<SecureSession, HandshakeError> helper_from(const std::string& source) {
    auto stream = quorvant::testing::connect_from(source, {"127.0.0.1", port_});
    if (!stream) return std::unexpected(HandshakeError{HandshakeStep::read_message, stream.error()});
    return initiator_handshake(fixture::tcp_transport(std::move(*stream)), psk_);
  }
  // Until only `running` connections are left (the admitted session's among them).
  ::testing::AssertionResult settled(int running = 0) {
    auto host = shared();
    return eventually([&] { return host->connections.load() == running; });
  }

  std::uint16_t port_ = 0;
  p2p::Key32 psk_{};
};

TEST_F(HostOwnerViewTest, RefusalsFromManySourcesNeverPushARunningSessionOutOfTheView) {
  auto session = helper_from("127.0.0.1");
  ASSERT_TRUE(session);
  ASSERT_TRUE(send_message(*session, HELLO));
  ASSERT_TRUE(recv_message(*session, 60s).value());
  ASSERT_TRUE(eventually([] { return in_view("anna (127.0.0.1) | Подключился | true"); }));

  // Minute after minute, more sources fail than one minute's summaries hold.
  core::Bytes wrong = fixture::first_frame(p2p::derive_pairing_key(WRONG_CODE).psk);
  for (int minute = 0; minute < 3; ++minute) {
    for (size_t n = 0; n < REFUSAL_SOURCES_PER_MINUTE + 6; ++n) {
      EXPECT_TRUE(fixture::wrong_code_from("127.0." + std::to_string(6 + minute) + "." + std::to_string(10 + n), port_, wrong));
      advance(100ms);  // the bound's allowance comes back as in real time at this pace
    }
    ASSERT_TRUE(settled(1));
    advance(61s);
  }
  ASSERT_GT(log_lines().size(), HOST_INFO_LOG_ENTRIES + 20);  // the summaries alone would fill the view
  auto view = view_lines();
  EXPECT_EQ(view.size(), HOST_INFO_LOG_ENTRIES);
  EXPECT_TRUE(in_view("anna (127.0.0.1) | Просит подключиться | true"));
  EXPECT_TRUE(in_view("anna (127.0.0.1) | Подключился | true"));
  EXPECT_TRUE(in_view("127.0.8.10 | Отклонено: неверный код сопряжения | false"));  // summaries fill the rest

  // The session goes on, and its later lines join the view.
  ASSERT_TRUE(send_message(*session, Json{{"cmd", "ping"}, {"id", 1}}));
  EXPECT_EQ(recv_message(*session, 60s).value(), (Json{{"id", 1}, {"ok", true}, {"result", {{"pong", true}}}}));
  ASSERT_TRUE(send_message(*session, Json{{"bye", true}}));
  ASSERT_TRUE(eventually([] { return in_view(std::string("anna (127.0.0.1) | ") + END_HELPER_LEFT + " | true"); }));
  EXPECT_TRUE(in_view("anna (127.0.0.1) | Подключился | true"));
}

TEST_F(HostOwnerViewTest, WhatComesInPlaceOfTheHelloIsLoggedAsWhatItIs) {
  // After a handshake with the right code: a frame that is not the session's, and a hello whose
  // continuation chunks take it past the 8 MiB cap.
  Json huge = HELLO;
  huge["avatar"] = "";
  size_t bare = core::to_compact(huge).size();
  const size_t past_cap = MAX_MESSAGE_READ + MAX_CHUNK_WRITTEN + 1000;
  huge["avatar"] = std::string(past_cap - bare, 'a');
  ASSERT_EQ(core::to_compact(huge).size(), past_cap);
  struct Case {
    const char* name;
    std::function<bool(SecureSession&)> send;
    std::string line;
  };
  const Case cases[] = {
      {"a frame of noise", [](SecureSession& s) { return write_frame(s.transport(), core::Bytes(80, 0x5a)).has_value(); },
       std::string("127.0.0.") + "3 | " + GARBAGE_BEFORE_HELLO_TEXT + " (decrypt error: authentication failed) | false"},
      {"a hello past the cap", [&](SecureSession& s) { return send_message(s, huge).has_value(); },
       std::string("127.0.0.") + "4 | " + GARBAGE_BEFORE_HELLO_TEXT + " (" + MESSAGE_TOO_LARGE_MESSAGE + ") | false"},
  };
  int source = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = helper_from("127.0.0." + std::to_string(source++));
    ASSERT_TRUE(session);
    ASSERT_TRUE(c.send(*session));
    auto answer = recv_message(*session, 60s);
    EXPECT_FALSE(answer && *answer);  // closed, never answered
    ASSERT_TRUE(settled());
    EXPECT_TRUE(in_view(c.line)) << ::testing::PrintToString(view_lines());
  }
  for (const std::string& line : log_lines()) {
    EXPECT_EQ(line.find(REPLAYED_HANDSHAKE_TEXT), std::string::npos) << line;
    EXPECT_EQ(line.find("Просит подключиться"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace quorvant::remote
