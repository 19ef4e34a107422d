// A connect without an address, end to end on loopback: the peer transport's own search finds
// the host by its record in a DHT swarm of the test, and the host's real session answers over
// the QUIC stream it opens.
#include <gtest/gtest.h>

#include "core/json.h"
#include "p2p/helper_search.h"
#include "platform/env.h"
#include "remote/helper_calls.h"
#include "remote/helper_session.h"
#include "remote/host_session.h"
#include "helper_fixture.h"
#include "host_session_fixture.h"
#include "loopback_search_host.h"
#include "support/net_peers.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;

class HelperSearchConnectTest : public fixture::HelperTest {
 protected:
  void SetUp() override {
    HelperTest::SetUp();
    QUORVANT_REQUIRE_NET_FRAME();
    set_connection_search({});  // the peer transport's own
    host_.start_swarm();
    ASSERT_FALSE(HasFatalFailure());
    write_text(local_app_data() / "Quorvant" / "net_settings.json", host_.settings());
    // The owner's PC: the real host session on each stream, with an owner who allows.
    bridge_->set_command([](std::string_view cmd, const Json&) -> std::expected<Json, std::string> {
      return Json{{"ran", cmd}};
    });
    shared_->bridge = bridge_;
    shared_->psk = keys_.psk;
    host_.open(keys_, [shared = shared_](std::unique_ptr<p2p::QuicStream> stream, p2p::SockAddr peer, std::string_view path) {
      (void)host_session(std::move(stream), peer.ip.to_string(), path, *shared);
    });
  }
  void TearDown() override {
    client_disconnect();
    host_.stop();
    HelperTest::TearDown();
  }

  p2p::PairingKeys keys_ = p2p::derive_pairing_key(fixture::CODE);
  std::shared_ptr<fixture::ScriptedBridge> bridge_ = std::make_shared<fixture::ScriptedBridge>();
  std::shared_ptr<HostShared> shared_ = std::make_shared<HostShared>();
  fixture::LoopbackSearchHost host_;
};

TEST_F(HelperSearchConnectTest, ABlankAddressFindsTheHostByItsCodeOverQuic) {
  using Calls = std::vector<std::vector<std::string>>;
  const std::vector<std::string> remove = {"advfirewall", "firewall", "delete", "rule", "name=Quorvant maintenance (helper)"};
  const std::vector<std::string> add = {"advfirewall", "firewall", "add", "rule", "name=Quorvant maintenance (helper)",
                                        "dir=in", "action=allow", "protocol=UDP", "profile=any",
                                        "program=" + platform::current_exe_path().value()};
  auto connected = connect("", fixture::CODE);
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ((*connected)["path"], "lan");  // the host's record names 127.0.0.1
  EXPECT_EQ((*connected)["host"]["pc"], platform::get_env("COMPUTERNAME").value_or(""));
  std::vector<std::string> kinds = event_kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "progress search");
  EXPECT_EQ(kinds[1], "progress connect");
  EXPECT_EQ(kinds.back(), "progress consent");
  EXPECT_EQ(netsh_calls(), (Calls{remove, add}));  // the helper rule, replaced before the search

  Json info = client_info();
  EXPECT_EQ(info["path"], "lan");
  EXPECT_TRUE(info["rttMs"].is_number_unsigned()) << info.dump();
  auto ran = call_remote("status", Json::object());
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, (Json{{"ran", "status"}}));  // the owner's side ran it
  client_disconnect();
  EXPECT_EQ(netsh_calls(), (Calls{remove, add, remove}));
  EXPECT_EQ(bridge_->asked().size(), 1u);
}

}  // namespace
}  // namespace quorvant::remote
