// The probe's DHT check against a loopback swarm, and the whole probe on loopback with every
// kind of peer: STUN servers, the stub gateway and the swarm.
#include <gtest/gtest.h>

#include "core/json.h"
#include "p2p/net_probe.h"
#include "stub_igd.h"
#include "support/dht_swarm.h"
#include "support/net_peers.h"
#include "support/test_machine.h"
#include "swarm_node.h"

namespace quorvant::p2p {
namespace {

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

struct DhtCheckTest : ::quorvant::testing::MachineTest {
  // A swarm of eight nodes that `settings` bootstrap from.
  void use_swarm() {
    ASSERT_NO_FATAL_FAILURE(::quorvant::testing::start_swarm(swarm));
    settings = fixture::swarm_settings(*swarm);
  }
  NetSettings settings = default_net_settings();
  std::optional<::quorvant::testing::DhtSwarm> swarm;
};

TEST_F(DhtCheckTest, StoresAndReadsBackThroughTheSwarm) {
  QUORVANT_REQUIRE_NET_FRAME();
  ASSERT_NO_FATAL_FAILURE(use_swarm());
  Json result = probe_dht(settings);
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"bootstrap_ms", "get_ms", "ok", "put_ms"})) << result;
  EXPECT_EQ(result["ok"], true) << result;
  for (const char* timing : {"bootstrap_ms", "get_ms", "put_ms"}) EXPECT_TRUE(result[timing].is_number_unsigned());
}

TEST_F(DhtCheckTest, NoSwarmMeansNoConnection) {
  QUORVANT_REQUIRE_NET_FRAME();
  settings.dht_bootstrap = {"127.0.0.1:23457"};  // nothing listens there in this namespace
  settings.dht_test_network = true;
  Json result = probe_dht(settings);
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"bootstrap_ms", "error", "ok"})) << result;
  EXPECT_EQ(result["error"], "нет связи с DHT");
  EXPECT_EQ(result["ok"], false);
}

TEST_F(DhtCheckTest, ANodeThatCannotStartGivesItsText) {
  QUORVANT_REQUIRE_NET_FRAME();
  DhtNodeOptions options;
  options.listen_interfaces = {"192.0.2.1:0"};  // an address this namespace does not have
  Json result = probe_dht_with([options] { return DhtNode::create(options); });
  ASSERT_EQ(keys_of(result), (std::vector<std::string>{"error", "ok"})) << result;
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("DHT: ")) << result;
  EXPECT_EQ(result["ok"], false);
}

// The swarm goes away between the store and the read-back: the item was stored, not found.
TEST_F(DhtCheckTest, AnItemTheSecondNodeCannotFindIsNotOk) {
  QUORVANT_REQUIRE_NET_FRAME();
  ASSERT_NO_FATAL_FAILURE(use_swarm());
  DhtNodeOptions options = dht_node_options(settings);
  int made = 0;
  Json result = probe_dht_with([&] {
    if (++made == 2) swarm.reset();
    return DhtNode::create(options);
  });
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"bootstrap_ms", "get_ms", "ok", "put_ms"})) << result;
  EXPECT_EQ(result["ok"], false);
}

// The whole probe as the command and the command line run it, with the data directory's settings.
TEST_F(DhtCheckTest, WholeProbeOnLoopback) {
  QUORVANT_REQUIRE_NET_FRAME();
  ASSERT_NO_FATAL_FAILURE(use_swarm());
  auto stund = ::quorvant::testing::NetPeer::start_stun(::quorvant::testing::StunProgram::stund, "127.0.0.1", 3478);
  auto coturn = ::quorvant::testing::NetPeer::start_stun(::quorvant::testing::StunProgram::coturn, "127.0.0.3", 3480);
  ASSERT_TRUE(stund) << stund.error();
  ASSERT_TRUE(coturn) << coturn.error();
  ::quorvant::testing::StubIgd igd;
  igd.external("127.0.0.1");
  write_text(local_app_data() / "Quorvant" / "net_settings.json",
             R"({"stunServers": ["stun-a.test:3478", "stun-c.test:3480"], "resolverV4": "127.0.0.1:53",)"
             R"( "resolverV6": "[::1]:53", "igdRootUrl": ")" + igd.root_url() + R"(", "dhtBootstrap": [")" +
                 swarm->addresses().front() + R"("], "dhtTestNetwork": true})");
  Json result = net_probe();
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"dht", "elapsed_ms", "ipv4", "ipv6", "upnp", "verdict"}));
  EXPECT_EQ(core::to_compact(result), *core::to_compact_sorted(result));
  const Json& ipv4 = result["ipv4"];
  EXPECT_EQ(keys_of(ipv4), (std::vector<std::string>{"local", "local_port", "nat", "port_preserved", "public", "stun"}));
  EXPECT_EQ(ipv4["nat"], "none");
  EXPECT_EQ(ipv4["public"], "127.0.0.1");
  EXPECT_EQ(ipv4["port_preserved"], true);
  ASSERT_EQ(ipv4["stun"].size(), 2u);
  EXPECT_EQ(keys_of(ipv4["stun"][1]), (std::vector<std::string>{"mapped", "rtt_ms", "server"}));
  EXPECT_EQ(result["ipv6"], (Json{{"address", nullptr}, {"ok", false}}));
  // The gateway's loopback address counts as a shared one, so its mapping is not usable.
  EXPECT_EQ(result["upnp"], (Json{{"external", "127.0.0.1"}, {"external_shared", true}, {"found", true},
                                  {"mapping", Json{{"ok", true}}}}));
  EXPECT_EQ(igd.bodies("DeletePortMapping").size(), 1u);
  EXPECT_EQ(result["dht"]["ok"], true) << result["dht"];
  EXPECT_EQ(core::to_compact(result["verdict"]),
            R"({"dht":true,"double_nat":true,"ipv6":false,"reach":"direct","upnp":false})");
}

}  // namespace
}  // namespace quorvant::p2p
