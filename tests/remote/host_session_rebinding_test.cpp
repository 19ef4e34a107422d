// The host's session over QUIC when the helper's NAT gives it a new port mid-session: QUIC
// validates the new path and the host answers there, so the session goes on by itself, without
// a reconnect.
#include <gtest/gtest.h>

#include "host_session_fixture.h"
#include "quic_test_support.h"
#include "support/net_peers.h"

namespace quorvant::remote {
namespace {

using namespace fixture;

class HostSessionRebinding : public HostSessionTest {
 public:
  void SetUp() override {
    HostSessionTest::SetUp();
    QUORVANT_REQUIRE_NET_FRAME();
  }
  Way way() const override { return Way::quic; }
};

TEST_F(HostSessionRebinding, TheSessionGoesOnWhenTheHelpersNatGivesItANewPort) {
  auto server = p2p::fixture::open_endpoint(true);
  p2p::fixture::UdpRelay nat(p2p::fixture::endpoint_address(*server));
  Connection c = start([server] { return p2p::fixture::accept_quic_stream(server); },
                       p2p::fixture::open_quic_stream(nat.address()), helper_script(key_of(1)), "192.168.1.20");
  ASSERT_TRUE(c.helper) << c.refused;
  auto answer = c.call(HELLO);
  ASSERT_TRUE(answer && (*answer)["ok"] == true) << (answer ? core::to_compact(*answer) : "nothing");
  auto ping = [](int id) { return Json{{"id", id}, {"cmd", "ping"}}; };
  auto pong = [](int id) { return Json{{"id", id}, {"ok", true}, {"result", {{"pong", true}}}}; };
  EXPECT_EQ(c.call(ping(1)), pong(1));
  nat.change_port();
  for (int id = 2; id <= 4; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(c.call(ping(id)), pong(id));
  }
  EXPECT_EQ(connected_lines(), 1u);  // the same session, not a new one
  break_link(c);
}

}  // namespace
}  // namespace quorvant::remote
