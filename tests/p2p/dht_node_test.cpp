/*
 * Checks the DHT node from its options up to the node that a process shares, on loopback and
 * against a swarm run by a second implementation. The swarm cases call join_swarm first, which
 * fills the fixture's `swarm` and `node`; records then go out through write_record and come back
 * through read_record, while `swarm->ask` shows what the other side holds. The shared-node case
 * starts from a settings file instead, which gives shared_dht its bootstrap address.
 */
#include "p2p/dht_node.h"

#include <future>
#include <gtest/gtest.h>

#include "core/bytes.h"
#include "fake_dht.h"
#include "p2p/rendezvous.h"
#include "support/dht_swarm.h"
#include "support/net_peers.h"
#include "support/test_machine.h"
#include "swarm_node.h"

namespace quorvant::p2p {
namespace {

using platform::SockAddr;

// Wall-clock milliseconds since the Unix epoch, for a record's `ts`, which also serves as the
// sequence number of the put: a later call normally gives a number the nodes accept over an
// earlier one.
std::uint64_t record_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string hex(std::span<const std::uint8_t> bytes) { return core::to_hex(bytes); }
std::string hex(std::string_view text) { return core::to_hex(core::as_bytes(text)); }

class DhtNodeTest : public ::quorvant::testing::MachineTest {
 protected:
  // An 8-node swarm and our node joined to it.
  void join_swarm() {
    // A fatal assertion in a helper only returns from that helper; the wrapper makes this function
    // return too, so no node tries to join a swarm that did not start.
    ASSERT_NO_FATAL_FAILURE(::quorvant::testing::start_swarm(swarm));
    ASSERT_NO_FATAL_FAILURE(fixture::join_swarm(*swarm, node));
  }
  void write_settings(const std::string& bootstrap) {
    write_text(local_app_data() / "Quorvant" / "net_settings.json",
               R"({"dhtBootstrap": [")" + bootstrap + R"("], "dhtTestNetwork": true})");
  }

  // Declared before `node`, so destruction releases the fixture's node while the swarm still runs.
  std::optional<::quorvant::testing::DhtSwarm> swarm;
  std::shared_ptr<DhtNode> node;
};

TEST_F(DhtNodeTest, NodeRunsOnlyTheDhtWithTheGivenBootstrapNodes) {
  QUORVANT_REQUIRE_NET_FRAME();
  DhtNodeOptions options = dht_node_options(net_settings_from_json(
      R"({"dhtBootstrap": ["127.0.0.1:23456", "dht-a.test:6881"], "dhtTestNetwork": true})"));
  auto node = DhtNode::create(options);
  ASSERT_TRUE(node) << node.error();
  DhtNodeSettings s = (*node)->settings();
  EXPECT_TRUE(s.dht);
  EXPECT_FALSE(s.lsd);
  EXPECT_FALSE(s.upnp);
  EXPECT_FALSE(s.natpmp);
  EXPECT_FALSE(s.restrict_routing_ips);
  EXPECT_FALSE(s.restrict_search_ips);
  EXPECT_EQ(s.bootstrap_nodes, "127.0.0.1:23456,dht-a.test:6881");
  EXPECT_EQ(s.listen_interfaces, "127.0.0.1:0");
  EXPECT_NE((*node)->udp_port(), 0);
  EXPECT_NE((*node)->udp_port(), 6881);

  // Outside the test network the default address rules stay on.
  auto plain = DhtNode::create(dht_node_options(net_settings_from_json(R"({"dhtBootstrap": []})")));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE((*plain)->settings().restrict_routing_ips);
  EXPECT_EQ((*plain)->settings().bootstrap_nodes, "");
  EXPECT_EQ((*plain)->settings().listen_interfaces, "0.0.0.0:0,[::]:0");
}

// A test swarm on another namespace's address: the node listens on the address it sends from
// to the first bootstrap node (a wildcard's link-local socket would run no DHT).
TEST_F(DhtNodeTest, TestNetworkNodeListensWhereItReachesTheFirstBootstrapNode) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!::quorvant::testing::nat_topology("up none")) GTEST_SKIP() << "ip netns is not permitted here";
  struct Case {
    const char* bootstrap;
    const char* listen;
  };
  for (const Case& c : {Case{"198.51.100.1:6881", "169.254.1.2:0"}, Case{"127.0.0.1:6881", "127.0.0.1:0"},
                        Case{"dht-a.test:6881", "127.0.0.1:0"}}) {
    SCOPED_TRACE(c.bootstrap);
    NetSettings settings = default_net_settings();
    settings.dht_bootstrap = {c.bootstrap, "127.0.0.1:6881"};
    settings.dht_test_network = true;
    // EXPECT, not ASSERT: after a mismatch the loop goes on and the topology is still taken down
    // below.
    EXPECT_EQ(dht_node_options(settings).listen_interfaces, std::vector<std::string>{c.listen});
  }
  ::quorvant::testing::nat_topology("down");
}

TEST_F(DhtNodeTest, NodeWithoutASocketFailsWithTheSystemText) {
  QUORVANT_REQUIRE_NET_FRAME();
  DhtNodeOptions options;
  options.listen_interfaces = {"192.0.2.1:0"};  // an address this namespace does not have
  auto node = DhtNode::create(options);
  ASSERT_FALSE(node);
  EXPECT_TRUE(node.error().starts_with("DHT: ")) << node.error();
  // The prefix is 5 characters long, so a longer text proves that a reason follows it.
  EXPECT_GT(node.error().size(), 5u);
}

// Our records as a second implementation sees them, and theirs as we do.
TEST_F(DhtNodeTest, RecordsMatchAnotherDhtImplementation) {
  QUORVANT_REQUIRE_NET_FRAME();
  ASSERT_NO_FATAL_FAILURE(join_swarm());
  PairingKeys keys = derive_pairing_key("OUTSIDE-A");
  Record ours{record_now_ms(), {*SockAddr::parse("127.0.0.1:47615"), *SockAddr::parse("[::1]:47615")}, "relay.test:3478"};
  ASSERT_TRUE(write_record(*node, keys, RecordRole::host, ours));
  std::string seen = swarm->ask("via last open " + hex(keys.host_seed) + " " + hex(keys.record_key) + " host");
  // The answer repeats the JSON in hex, so the comparison covers the record byte for byte, not
  // just its fields.
  EXPECT_EQ(seen, "PLAIN " + std::to_string(ours.ts) + " " + hex(record_to_json(ours)));

  // A `ts` 5 ms higher is enough to replace the first record on the nodes; the absent relay shows
  // that the whole value is replaced, not merged.
  Record newer{ours.ts + 5, {*SockAddr::parse("127.0.0.1:47616")}, std::nullopt};
  ASSERT_TRUE(write_record(*node, keys, RecordRole::host, newer));
  seen = swarm->ask("open " + hex(keys.host_seed) + " " + hex(keys.record_key) + " host");
  EXPECT_EQ(seen, "PLAIN " + std::to_string(newer.ts) + " " + hex(record_to_json(newer)));

  // The binding numbers its own puts (stored sequence number + 1), so its text carries that number.
  PairingKeys theirs = derive_pairing_key("OUTSIDE-B");
  std::string next = swarm->ask("next " + hex(theirs.client_seed));
  ASSERT_TRUE(next.starts_with("NEXT ")) << next;
  std::uint64_t seq = std::stoull(next.substr(5));
  std::string text = R"({"addrs":["127.0.0.1:40000","[::1]:40001"],"ts":)" + std::to_string(seq) + "}";
  // rfind limited to position 0 matches only a prefix, so 0 means the put went out under the
  // number already written into the text as `ts`.
  ASSERT_EQ(swarm->ask("seal " + hex(theirs.client_seed) + " " + hex(theirs.record_key) + " client " + hex(text))
                .rfind("PUT " + std::to_string(seq) + " ", 0),
            0u);
  auto read = read_record(*node, theirs, RecordRole::client, HOST_RECORD_MAX_AGE_MS);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first.addrs,
            (std::vector<SockAddr>{*SockAddr::parse("127.0.0.1:40000"), *SockAddr::parse("[::1]:40001")}));
  EXPECT_EQ(read->second, static_cast<std::int64_t>(seq));

  EXPECT_FALSE(node->get_latest_item(derive_pairing_key("NOBODY").host_seed));
  EXPECT_EQ(swarm->ask("get " + hex(derive_pairing_key("NOBODY").host_seed)), "NONE");
}

TEST_F(DhtNodeTest, PutThatNoNodeStoresReportsIt) {
  QUORVANT_REQUIRE_NET_FRAME();
  ASSERT_NO_FATAL_FAILURE(join_swarm());
  PairingKeys keys = derive_pairing_key("STALE");
  // Must succeed first, or the refusal below would prove nothing. Both records have the same
  // address, so only the number differs: the current time in milliseconds against 1000.
  ASSERT_TRUE(write_record(*node, keys, RecordRole::host, Record{record_now_ms(), {*SockAddr::parse("127.0.0.1:1")}, {}}));
  // Every node holds a higher sequence number now and refuses the older one.
  auto stale = write_record(*node, keys, RecordRole::host, Record{1000, {*SockAddr::parse("127.0.0.1:1")}, {}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), DHT_PUT_FAILED);
}

TEST_F(DhtNodeTest, SharedNodeIsCreatedOnceAndRetriedAfterAFailedBootstrap) {
  QUORVANT_REQUIRE_NET_FRAME();
  // Below the system's range of chosen ports, so nothing else in this namespace takes it.
  const std::uint16_t port = 23456;
  // Nothing listens on this port yet, so the first call fails. The swarm started afterwards takes
  // the same port, so the retry needs no new settings.
  write_settings("127.0.0.1:" + std::to_string(port));
  auto failed = shared_dht();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Нет связи с DHT (сеть закрывает UDP?)");

  ::quorvant::testing::start_swarm(swarm, 8, port);
  // std::launch::async gives each call its own thread, so the two can overlap while no node
  // exists; both must still end with the same one.
  auto first = std::async(std::launch::async, [] { return shared_dht(); });
  auto second = std::async(std::launch::async, [] { return shared_dht(); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(shared_dht()->get(), a->get());
  DhtHandle given = std::make_shared<fixture::FakeDht>();
  EXPECT_EQ(shared_dht(given)->get(), given.get());
}

}  // namespace
}  // namespace quorvant::p2p
