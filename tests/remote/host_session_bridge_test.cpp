// The host session with the real owner bridge, over TCP and over a QUIC stream handed in by the
// connection handler.
#include <gtest/gtest.h>

#include "host_session_fixture.h"
#include "quic_test_support.h"
#include "shell/command.h"
#include "shell/events.h"
#include "support/event_recorder.h"
#include "support/net_peers.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::Connection;
using fixture::HELLO;
using fixture::HostSessionTest;
namespace quic = p2p::fixture;

// The page's part played by listeners that answer through service_ui_reply.
class RealBridgeTest : public HostSessionTest {
 public:
  void SetUp() override {
    // The base builds host_ with the scripted bridge, so it has to run first. The bridge is then
    // swapped before a session can use it, and bridge_ records nothing in these tests.
    HostSessionTest::SetUp();
    host_->bridge = std::make_shared<EventOwnerBridge>(BridgeTiming{60s, 60s});
  }
  // The reqId is copied from the event, since it ties the reply to the request that is waiting.
  // Being static, this can be called from listeners that capture nothing.
  static void answer(const Json& payload, const Json& value) {
    auto done = shell::invoke_command("service_ui_reply", Json{{"reqId", payload["reqId"]}, {"value", value}});
    EXPECT_TRUE(done) << done.error();
  }
  quorvant::testing::EventRecorder page_;
};

TEST_F(RealBridgeTest, ConsentAndCommandsGoThroughThePageEvents) {
  // Both listeners must be in place before accepted(), because the consent question is raised
  // while the hello is being answered.
  auto consent = shell::listen_event("service-request", [](const Json& p) { answer(p, {{"allow", true}, {"policy", "ask"}}); });
  auto commands = shell::listen_event("service-cmd", [](const Json& p) {
    if (p["cmd"] == "status") answer(p, {{"ok", true}, {"result", {{"version", "1"}}}});
    else answer(p, {{"ok", false}, {"error", "Владелец ПК не разрешил: Запустил уровень basic"}});
  });
  Connection c = accepted();
  EXPECT_EQ(c.call({{"cmd", "status"}, {"id", 1}}), (Json{{"id", 1}, {"ok", true}, {"result", {{"version", "1"}}}}));
  // The page's refusal reaches the helper word for word, with the helper's own id put back on it.
  EXPECT_EQ(c.call({{"cmd", "level"}, {"id", 2}, {"args", {{"level", "basic"}}}}),
            (Json{{"error", "Владелец ПК не разрешил: Запустил уровень basic"}, {"id", 2}, {"ok", false}}));
  ASSERT_TRUE(c.helper->send(Json{{"bye", true}}));
  // Waiting for the host's result lets the session finish, so the disconnect notice and the log
  // lines are there to be checked.
  EXPECT_TRUE(c.result());

  auto asked = page_.payloads("service-request");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["peer"]["login"], "anna");
  auto sent = page_.payloads("service-cmd");
  ASSERT_EQ(sent.size(), 2u);
  // The page sees the bridge's own number, not the helper's id 2: the consent question and the
  // status command came before, so this third request has reqId 3.
  EXPECT_EQ(core::to_compact(sent[1]), R"({"cmd":"level","args":{"level":"basic"},"reqId":3})");
  auto notices = page_.payloads("service-event");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0]["kind"], "connected");
  EXPECT_EQ(notices[1], (Json{{"kind", "disconnected"}, {"reason", "Помощник отключился"}}));
  // A refused command is logged with the error after its description and false at the end. The
  // address is the default peer of open(), not the loopback address really used.
  EXPECT_EQ(log_lines().at(2), "anna (192.168.1.20) | Запустил уровень basic: Владелец ПК не разрешил: Запустил уровень basic | false");
}

TEST_F(HostSessionTest, QuicStreamsReachTheSessionThroughTheConnectionHandler) {
  QUORVANT_REQUIRE_NET_FRAME();
  auto server = quic::open_endpoint(true);
  // Written on the host's side and read here only after c.result(), when the session is over.
  std::string admitted;
  auto handler = quic_connection_handler(host_, [&admitted](const std::shared_ptr<HostShared>& host,
                                                            std::unique_ptr<p2p::Transport> transport, std::string peer,
                                                            std::string path) {
    admitted = peer + " " + path;
    (void)host_session(std::move(transport), peer, path, *host);
  });
  // The connection is put together by hand because open() would call host_session directly and
  // bypass the handler under test.
  Connection c;
  // Accepting has to run on another thread: the handshake below blocks this one until the host's
  // side answers.
  c.host = std::async(std::launch::async, [&] {
    auto stream = quic::accept_quic_stream(server);
    if (!stream) return false;
    handler(std::move(stream), *platform::SockAddr::parse("[::ffff:127.0.0.1]:40000"), p2p::PathKind::direct);
    return true;
  });
  auto session = initiator_handshake(quic::open_quic_stream(quic::endpoint_address(*server)), host_->psk);
  ASSERT_TRUE(session) << session.error().text;
  c.helper = std::make_unique<fixture::SessionEnd>(std::move(*session));
  EXPECT_EQ(c.call(HELLO)->at("ok"), true);
  // The id is echoed as it came, so a string works as well as a number.
  EXPECT_EQ(c.call({{"cmd", "ping"}, {"id", "q"}}), (Json{{"id", "q"}, {"ok", true}, {"result", {{"pong", true}}}}));
  ASSERT_TRUE(c.helper->send(Json{{"bye", true}}));
  EXPECT_TRUE(c.result());
  EXPECT_EQ(admitted, "127.0.0.1 direct");
  // This test uses the scripted bridge, whose default consent is yes, and so it can read back
  // which peer the owner was asked about.
  ASSERT_EQ(bridge_->asked().size(), 1u);
  EXPECT_EQ(bridge_->asked()[0].ip, "127.0.0.1");
  EXPECT_EQ(bridge_->asked()[0].path, "direct");
  EXPECT_EQ(bridge_->asked()[0].place, "Локальная сеть");
  EXPECT_EQ(log_lines().back(), "anna (127.0.0.1) | Помощник отключился | true");
}

}  // namespace
}  // namespace quorvant::remote
