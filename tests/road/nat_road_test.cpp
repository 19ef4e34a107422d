// The whole road in the NAT test network (tests/netns/nat-topology), with the search's own
// timings: the helper's copy in the test's namespace finds the owner's copy in another namespace
// by the pairing code alone, through the STUN servers, the DHT swarm and the relay stand-in of the
// public namespace (on one LAN, the swarm sits on the gateway). These are the suite's long tests.
#include <iostream>
#include <thread>

#include "road_fixture.h"
#include "support/dht_swarm.h"
#include "support/net_peers.h"

namespace quorvant::road::fixture {
namespace {

using Clock = std::chrono::steady_clock;
using ::quorvant::testing::nat_topology;
using ::quorvant::testing::start_swarm;

constexpr const char* RELAY = "198.51.100.1:3479";

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class NatRoadTest : public RoadTest {
 protected:
  void TearDown() override {
    RoadTest::TearDown();
    peers_.clear();
    swarm_.reset();
    servers_.clear();
    nat_topology("down");
  }

  // coturn at both public server addresses.
  void start_stun() {
    for (const char* ip : {"198.51.100.1", "203.0.113.1"}) {
      auto server = ::quorvant::testing::NetPeer::start_stun(::quorvant::testing::StunProgram::coturn, ip, 3478, "public");
      ASSERT_TRUE(server) << server.error();
      servers_.push_back(std::move(*server));
    }
  }
  // net_settings.json of both copies: these STUN servers and resolver, no gateway, the swarm.
  std::string settings(const std::string& stun, const std::string& resolver, const std::string& igd) const {
    // One node, as the loopback swarm tests give it: the others are found through it.
    Json bootstrap = Json::array({swarm_->addresses().front()});
    Json servers = Json::array();
    if (!stun.empty()) servers = Json::array({stun, "203.0.113.1:3478"});
    return core::to_compact(Json{{"stunServers", servers},
                                 {"resolverV4", resolver},
                                 {"igdRootUrl", igd},
                                 {"dhtBootstrap", bootstrap},
                                 {"dhtTestNetwork", true}});
  }
  // Maintenance mode on in the owner's copy and its internet mode past its start (its record
  // published); the code.
  std::string start_owner(std::optional<std::string> relay = {}) {
    Json status = start_maintenance(std::move(relay));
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
  void connect_by_code(const char* label, const std::string& code, const std::string& path,
                       std::optional<std::string> relay = {}) {
    auto began = Clock::now();
    auto connected = connect(code, "", std::move(relay));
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

  std::vector<::quorvant::testing::NetPeer> servers_;
  // The swarm, in a namespace where the copies' nodes reach it. Behind routers each copy's node is
  // known to the swarm but unreachable for the other, and a lookup waits out every such node among
  // the closest it asks; a swarm of many nodes, each on its own public address, keeps the copies'
  // nodes out of most of those sets, as in the real DHT.
  std::optional<::quorvant::testing::DhtSwarm> swarm_;
  std::vector<::quorvant::testing::NetnsProgram> peers_;
};

// (a) One bridged LAN: the owner's copy answers the helper's broadcast.
TEST_F(NatRoadTest, OnOneLanTheCodeFindsTheOwnerOverTheLanPath) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!nat_topology("lan")) GTEST_SKIP() << "ip netns is not permitted here";
  ASSERT_NO_FATAL_FAILURE(start_swarm(swarm_, 4, 0, "169.254.2.1", "gateway"));
  std::string net = settings("", "169.254.2.1:53", "http://169.254.2.1:9/igd.xml");
  ASSERT_NO_FATAL_FAILURE(start_pair({"owner", "neighbour", net}, {"helper", "", net}));
  std::string code = start_owner();
  ASSERT_NO_FATAL_FAILURE(connect_by_code("a", code, "lan"));
  ASSERT_NO_FATAL_FAILURE(disconnect());
}

// (b) Two "easy" routers: hole punching; then the link is cut for longer than QUIC's 30 s idle
// time-out and mended inside the resume window, and the session goes on with the same owner.
TEST_F(NatRoadTest, AcrossEasyRoutersTheDirectPathResumesAfterACut) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!nat_topology("up easy easy")) GTEST_SKIP() << "ip netns is not permitted here";
  ASSERT_NO_FATAL_FAILURE(start_stun());
  ASSERT_NO_FATAL_FAILURE(start_swarm(swarm_, 240, 0, "203.0.113.10+", "public"));
  std::string net = settings("198.51.100.1:3478", "198.51.100.53:53", "http://127.0.0.1:9/igd.xml");
  ASSERT_NO_FATAL_FAILURE(start_pair({"owner", "clientb", net}, {"helper", "", net}));
  std::string code = start_owner();
  ASSERT_NO_FATAL_FAILURE(connect_by_code("b", code, "direct"));
  Json host = helper_->invoke("service_client_info", Json::object()).value()["host"];

  size_t before_cut = helper_->events().size();
  auto cut = Clock::now();
  ASSERT_TRUE(nat_topology("block routerb"));
  auto reconnecting = helper_->wait_event(
      "service-client-event", [](const Json& e) { return kind_is(e, "reconnecting"); }, 120s, before_cut);
  ASSERT_TRUE(reconnecting) << "the cut went unnoticed";
  std::cout << "case b: reconnecting " << ms_since(cut) << " ms after the cut\n";
  // The cut lasts about 40 s whatever the moment the helper noticed it.
  std::this_thread::sleep_until(cut + 40s);
  ASSERT_TRUE(nat_topology("unblock routerb"));
  auto mended = Clock::now();
  auto reconnected = helper_->wait_event(
      "service-client-event", [](const Json& e) { return kind_is(e, "reconnected"); }, 150s, *reconnecting);
  ASSERT_TRUE(reconnected) << "no reconnect\nhelper:\n" << helper_->p2p_log() << "\nowner:\n" << owner_->p2p_log();
  std::cout << "case b: reconnected " << ms_since(mended) << " ms after the link came back\n";
  std::vector<std::string> after_cut;
  std::vector<Event> events = helper_->events();
  for (size_t i = before_cut; i < events.size(); ++i)
    if (events[i].name == "service-client-event") after_cut.push_back(events[i].payload.value("kind", ""));
  EXPECT_EQ(after_cut, (std::vector<std::string>{"reconnecting", "reconnected"}));
  EXPECT_EQ(helper_->events()[*reconnected].payload["path"], "direct");

  // The same session with the same owner: no second consent, and the owner logged the return.
  auto info = helper_->invoke("service_client_info", Json::object());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["connected"], true);
  EXPECT_EQ((*info)["reconnecting"], false);
  EXPECT_EQ((*info)["host"], host);
  EXPECT_EQ(owner_->events_named("service-request").size(), 1u);
  std::string log = core::to_compact(owner_->invoke("service_host_info", Json::object()).value()["log"]);
  EXPECT_NE(log.find("Вернулся после обрыва связи"), std::string::npos) << log;
  auto pong = call("ping");
  ASSERT_TRUE(pong) << pong.error();
  EXPECT_EQ(*pong, Json({{"pong", true}}));
  ASSERT_NO_FATAL_FAILURE(disconnect());
}

// (c) Two "hard" routers: no punch gets through, and both sides meet at the relay.
TEST_F(NatRoadTest, AcrossHardRoutersTheRelayCarriesTheSession) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!nat_topology("up hard hard")) GTEST_SKIP() << "ip netns is not permitted here";
  ASSERT_NO_FATAL_FAILURE(start_stun());
  ASSERT_NO_FATAL_FAILURE(start_swarm(swarm_, 240, 0, "203.0.113.10+", "public"));
  ASSERT_NO_FATAL_FAILURE(::quorvant::testing::start_public_relay(peers_));
  std::string net = settings("198.51.100.1:3478", "198.51.100.53:53", "http://127.0.0.1:9/igd.xml");
  ASSERT_NO_FATAL_FAILURE(start_pair({"owner", "clientb", net}, {"helper", "", net}));
  std::string code = start_owner(RELAY);
  ASSERT_NO_FATAL_FAILURE(connect_by_code("c", code, "relay", RELAY));
  ASSERT_NO_FATAL_FAILURE(disconnect());
}

}  // namespace
}  // namespace quorvant::road::fixture
