// The whole road in the NAT test network (tests/netns/nat-topology), with the search's own
// timings: the helper's copy in the test's namespace finds the owner's copy in another namespace
// by the pairing code alone, with a DHT swarm on the network. These are the suite's long tests.
#include <iostream>
#include <thread>

#include "dht_swarm.h"
#include "road_fixture.h"
#include "support/net_peers.h"

namespace quorvant::road::testing {
namespace {

using Clock = std::chrono::steady_clock;
using ::quorvant::testing::nat_topology;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class NatRoadTest : public RoadTest {
 protected:
  void TearDown() override {
    RoadTest::TearDown();
    swarm_.reset();
    nat_topology("down");
  }

  // The swarm on an address of a namespace's own link, where the copies' nodes reach it.
  void start_swarm(const std::string& ip, const std::string& netns, int nodes) {
    auto swarm = p2p::testing::DhtSwarm::start(nodes, 0, ip, netns);
    ASSERT_TRUE(swarm) << swarm.error();
    swarm_.emplace(std::move(*swarm));
  }
  // net_settings.json of both copies: no STUN server, this resolver, no gateway, the swarm.
  std::string settings(const std::string& resolver, const std::string& igd) const {
    // One node, as the loopback swarm tests give it: the others are found through it.
    Json bootstrap = Json::array({swarm_->addresses().front()});
    return core::to_compact(Json{{"stunServers", Json::array()},
                                 {"resolverV4", resolver},
                                 {"igdRootUrl", igd},
                                 {"dhtBootstrap", bootstrap},
                                 {"dhtTestNetwork", true}});
  }
  // Maintenance mode on in the owner's copy and its internet mode past its start (its record
  // published); the code.
  std::string start_owner() {
    Json status = start_maintenance();
    std::string state;
    Json internet;
    for (auto deadline = Clock::now() + 120s; Clock::now() < deadline;) {
      internet = owner_->invoke("service_host_info", Json::object()).value_or(Json::object())["internet"];
      state = internet.is_object() ? internet.value("state", "") : "";
      if (state != "starting") break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(state, "ready") << internet << "\n" << owner_->p2p_log();
    return status.value("code", "");
  }
  // Connects by the code alone and checks the path; prints the time it took, for the record.
  void connect_by_code(const char* label, const std::string& code, const std::string& path) {
    auto began = Clock::now();
    auto connected = connect(code, "");
    std::cout << "case " << label << ": service_connect took " << ms_since(began) << " ms\n";
    ASSERT_TRUE(connected) << connected.error() << "\nhelper:\n" << helper_->p2p_log() << "\nowner:\n" << owner_->p2p_log();
    EXPECT_EQ((*connected)["path"], path);
    EXPECT_EQ((*connected)["host"]["login"], OWNER_LOGIN);
    // "search", then "connect" for each address found, then "consent".
    std::vector<std::string> steps = client_events();
    ASSERT_GE(steps.size(), 3u) << ::testing::PrintToString(steps);
    EXPECT_EQ(steps.front(), "search");
    EXPECT_EQ(steps.back(), "consent");
    for (size_t i = 1; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i], "connect") << i;
    auto pong = call("ping");
    ASSERT_TRUE(pong) << pong.error();
    EXPECT_EQ(*pong, Json({{"pong", true}}));
  }
  // The helper leaves; the owner's page hears that the session ended.
  void disconnect() {
    ASSERT_TRUE(helper_->invoke("service_disconnect", Json::object()));
    EXPECT_TRUE(owner_->wait_event(
        "service-event", [](const Json& e) { return kind_is(e, "disconnected") && e["reason"] == "Помощник отключился"; },
        60s));
    EXPECT_EQ(helper_->invoke("service_client_info", Json::object()).value(), Json({{"connected", false}}));
  }

  std::optional<p2p::testing::DhtSwarm> swarm_;
};

// (a) One bridged LAN: the owner's copy answers the helper's broadcast.
TEST_F(NatRoadTest, OnOneLanTheCodeFindsTheOwnerOverTheLanPath) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!nat_topology("lan")) GTEST_SKIP() << "ip netns is not permitted here";
  ASSERT_NO_FATAL_FAILURE(start_swarm("169.254.2.1", "gateway", 4));
  std::string net = settings("169.254.2.1:53", "http://169.254.2.1:9/igd.xml");
  ASSERT_NO_FATAL_FAILURE(start_pair({"owner", "neighbour", net}, {"helper", "", net}));
  std::string code = start_owner();
  ASSERT_NO_FATAL_FAILURE(connect_by_code("a", code, "lan"));
  ASSERT_NO_FATAL_FAILURE(disconnect());
}

}  // namespace
}  // namespace quorvant::road::testing
