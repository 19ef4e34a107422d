// The whole road between two copies of the program on loopback: maintenance mode on the owner's
// copy, the helper's copy connecting by address, remote calls answered by the owner's page half,
// and the owner ending the session.
#include "road_fixture.h"

#include "support/net_peers.h"

namespace quorvant::road::fixture {
namespace {

// Outside services nobody answers: the internet mode stays on this machine.
const char* LOOPBACK_SETTINGS = R"({"stunServers": ["127.0.0.1:9"], "resolverV4": "127.0.0.1:9",
  "resolverV6": "[::1]:9", "igdRootUrl": "http://127.0.0.1:9/igd.xml", "dhtBootstrap": ["127.0.0.1:9"]})";

// Applies `id` on `copy` through its own run and waits for the run's end.
void apply_tweak(Instance& copy, const std::string& id) {
  ASSERT_TRUE(copy.invoke("load_catalog", Json::object()));
  auto run = copy.invoke("run_tweak", Json{{"id", id}, {"action", "apply"}});
  ASSERT_TRUE(run) << run.error();
  auto done = copy.wait_event(
      "run-event", [&](const Json& e) { return e["runId"] == *run && kind_is(e, "done"); }, 120s);
  ASSERT_TRUE(done) << "the run of " << id << " did not end";
  EXPECT_EQ(copy.events()[*done].payload["code"], 0);
}

TEST_F(RoadTest, HelperConnectsByAddressCallsTheOwnersPageAndIsKicked) {
  QUORVANT_REQUIRE_NET_FRAME();
  ASSERT_NO_FATAL_FAILURE(start_pair({"owner", "", LOOPBACK_SETTINGS}, {"helper", "", LOOPBACK_SETTINGS}));
  // The owner's machine differs from the helper's in one tweak, so "status" shows whose it is.
  const std::string tweak = "show-file-extensions";
  ASSERT_NO_FATAL_FAILURE(apply_tweak(*owner_, tweak));
  auto helper_own = helper_->invoke("check_status", Json::object());
  ASSERT_TRUE(helper_own) << helper_own.error();

  Json status = start_maintenance();
  ASSERT_TRUE(status["enabled"].get<bool>()) << status;
  EXPECT_EQ(status["firewall"], nullptr) << "the owner's copy runs elevated";
  const std::string code = status["code"];
  const std::string addr = "127.0.0.1:" + std::to_string(status["port"].get<int>());

  auto connected = connect(code, addr);
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ((*connected)["path"], "tcp");
  EXPECT_EQ((*connected)["host"]["login"], OWNER_LOGIN);
  EXPECT_EQ(client_events(), (std::vector<std::string>{"connect", "consent"}));
  auto requests = owner_->events_named("service-request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["peer"]["login"], HELPER_LOGIN);

  auto pong = call("ping");
  ASSERT_TRUE(pong) << pong.error();
  EXPECT_EQ(*pong, Json({{"pong", true}}));

  auto remote = call("status");
  ASSERT_TRUE(remote) << remote.error();
  auto owners = owner_status(*owner_);
  ASSERT_TRUE(owners) << owners.error();
  // The session writes members in byte order; the values are the owner's.
  EXPECT_EQ(core::to_compact_sorted(*remote).value(), core::to_compact_sorted(*owners).value());
  EXPECT_EQ((*remote)["statuses"][tweak], (*owners)["statuses"][tweak]);
  EXPECT_NE((*remote)["statuses"][tweak], (*helper_own)[tweak]) << "the status is the helper's own";
  // A command the page did not carry out comes back with the page's word.
  auto refused = helper_->invoke("service_call", Json{{"cmd", "measure"}, {"args", nullptr}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "не выполнено");

  auto info = helper_->invoke("service_client_info", Json::object());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["connected"], true);
  EXPECT_EQ((*info)["path"], "tcp");
  EXPECT_EQ((*info)["reconnecting"], false);

  size_t before_kick = helper_->events().size();
  ASSERT_TRUE(owner_->invoke("service_host_kick", Json::object()));
  auto bye = helper_->wait_event(
      "service-client-event", [](const Json& e) { return kind_is(e, "bye"); }, 60s, before_kick);
  ASSERT_TRUE(bye) << "no bye after the kick";
  EXPECT_EQ(helper_->events()[*bye].payload["reason"], KICKED);
  EXPECT_TRUE(owner_->wait_event(
      "service-event", [](const Json& e) { return kind_is(e, "disconnected") && e["reason"] == KICKED; }, 60s));
  EXPECT_EQ(helper_->invoke("service_client_info", Json::object()).value(), Json({{"connected", false}}));
  auto after = call("ping");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "Нет подключения");
}

}  // namespace
}  // namespace quorvant::road::fixture
