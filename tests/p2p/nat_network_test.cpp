// The NAT class behind real address translation: the test's namespace is a client behind a
// router namespace (tests/netns/nat-topology) with STUN servers at two public addresses, beside
// a second client behind a router of its own; a gateway found by SSDP on a bridged LAN; and the
// helper's connection search from the test's namespace to a host in the other client's.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "dir_dht.h"
#include "fake_dht.h"
#include "p2p/helper_search.h"
#include "p2p/host_internet.h"
#include "p2p/nat_probe.h"
#include "p2p/p2p_log.h"
#include "p2p/rendezvous.h"
#include "p2p/upnp.h"
#include "platform/process.h"
#include "shell/background.h"
#include "miniupnpd.h"
#include "quic_test_support.h"
#include "support/eventually.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using quorvant::testing::eventually;

bool topology(const std::string& args) { return quorvant::testing::nat_topology(args); }

// The probe's class and mapped host (without port) from client B's namespace.
std::string probe_client_b() {
  std::string args = std::string(NAT_PROBE_PEER) + " 198.51.100.53:53 198.51.100.1:3478 203.0.113.1:3478";
  auto run = platform::run_captured({"/usr/sbin/ip", "ip netns exec clientb " + args, {}});
  if (!run) return run.error();
  if (run->exit_code != 0) return "exit " + std::to_string(run->exit_code) + ": " + run->err;
  std::string line = run->out.substr(0, run->out.find('\n'));
  size_t port = line.rfind(':');  // IPv4 only here
  return port == std::string::npos ? line : line.substr(0, port);
}

std::string host_of(const std::optional<SockAddr>& address) { return address ? address->ip.to_string() : "-"; }

struct NatNetworkTest : ::quorvant::testing::MachineTest {
  void TearDown() override {
    servers.clear();
    topology("down");
    MachineTest::TearDown();
  }
  // A fresh network of `args` ("up ..."); false when namespaces are not permitted.
  bool rebuild(const std::string& args) {
    servers.clear();
    topology("down");
    return topology(args);
  }
  // coturn at both public server addresses.
  void start_servers() {
    for (const char* ip : {"198.51.100.1", "203.0.113.1"}) {
      auto server = ::quorvant::testing::NetPeer::start_stun(::quorvant::testing::StunProgram::coturn, ip, 3478, "public");
      ASSERT_TRUE(server) << server.error();
      servers.push_back(std::move(*server));
    }
  }
  // The probe from the test's namespace, with both servers.
  NatProbeResult probe_here() {
    auto opened = open_p2p_socket(0, false, {});
    EXPECT_TRUE(opened);
    if (!opened) return {};
    NetSettings settings = default_net_settings();
    settings.resolver_v4 = "198.51.100.53:53";
    settings.stun_servers = {"198.51.100.1:3478", "203.0.113.1:3478"};
    return nat_probe(opened->first, false, false, settings, {std::chrono::milliseconds(200), 4});
  }

  std::vector<::quorvant::testing::NetPeer> servers;
};

// The helper's search from the test's namespace (client A) to a host peer in another namespace,
// both sides meeting through a DHT folder; the relay stand-in in the public namespace.
struct NatSearchTest : NatNetworkTest {
  static constexpr const char* CODE = "NAT-SEARCH";
  static constexpr const char* RELAY = "198.51.100.1:3479";

  std::string dht_folder() const { return (temp_root() / "dht").string(); }
  std::filesystem::path temp_root() const { return local_app_data().parent_path(); }
  void helper_settings(const std::string& json) {
    write_text(local_app_data() / "Quorvant" / "net_settings.json", json);
  }
  void start_host(const std::string& netns, const std::string& relay, const std::string& resolver,
                  const std::string& stun) {
    auto started = ::quorvant::testing::NetnsProgram::start(netns,
                                       std::string(HOST_PEER) + " " + CODE + " " + dht_folder() + " " + relay + " " +
                                           resolver + " " + stun,
                                       "READY ");
    ASSERT_TRUE(started) << started.error();
    peers.push_back(std::move(*started));
  }
  // p2p_run, with the protocol's timings unless `timings` shortens them; the time to the stream
  // is printed for the record.
  std::expected<P2pConnection, std::string> search(const char* label, DhtHandle dht,
                                                   std::optional<std::string> relay = {},
                                                   const SearchTimings& timings = {}) {
    P2pParams params;
    params.dht = std::move(dht);
    params.relay = std::move(relay);
    auto started = std::chrono::steady_clock::now();
    auto result = p2p_run(derive_pairing_key(CODE), params, {}, timings);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "p2p_run, case " << label << ": " << (result ? "stream after " : "failed after ") << took.count()
              << " ms\n";
    return result;
  }
  void TearDown() override {
    peers.clear();
    NatNetworkTest::TearDown();
  }

  std::vector<::quorvant::testing::NetnsProgram> peers;
};

TEST_F(NatNetworkTest, RouterModesGiveTheirNatClass) {
  QUORVANT_REQUIRE_NET_FRAME();
  struct Case {
    const char* mode;
    NatClass nat;
  };
  for (const Case& c : {Case{"none", NatClass::none}, Case{"easy", NatClass::easy}, Case{"hard", NatClass::hard},
                        Case{"blocked", NatClass::udp_blocked}}) {
    SCOPED_TRACE(c.mode);
    if (!rebuild(std::string("up ") + c.mode)) GTEST_SKIP() << "ip netns is not permitted here";
    ASSERT_NO_FATAL_FAILURE(start_servers());
    if (c.nat == NatClass::udp_blocked) {
      ASSERT_TRUE(topology("block"));
    }
    NatProbeResult result = probe_here();
    EXPECT_EQ(nat_class_text(result.nat), nat_class_text(c.nat));
    ASSERT_FALSE(result.candidates.empty());
    EXPECT_EQ(result.candidates.front().ip, *IpAddress::parse("169.254.1.2"));
    if (c.nat == NatClass::easy || c.nat == NatClass::hard) {
      ASSERT_TRUE(result.mapped);
      EXPECT_EQ(result.mapped->ip, *IpAddress::parse("192.0.2.1"));  // the router's public side
    }
  }
}

// Two clients, each behind its own router, seen by the same servers: each router's mode gives
// its own client's class, and each translating router shows its own public address.
TEST_F(NatNetworkTest, TwoRoutersEachGiveTheirOwnClientsClass) {
  QUORVANT_REQUIRE_NET_FRAME();
  struct Case {
    const char* a;
    const char* b;
    const char* a_mapped;  // the mapped host, "-" when nothing answered
    const char* b_line;    // client B's class and mapped host
  };
  for (const Case& c : {Case{"easy", "hard", "192.0.2.1", "hard 192.0.2.3"},
                        Case{"hard", "easy", "192.0.2.1", "easy 192.0.2.3"},
                        Case{"none", "blocked", "169.254.1.2", "udp_blocked -"}}) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    if (!rebuild(std::string("up ") + c.a + " " + c.b)) GTEST_SKIP() << "ip netns is not permitted here";
    ASSERT_NO_FATAL_FAILURE(start_servers());
    if (std::string(c.b) == "blocked") {
      ASSERT_TRUE(topology("block routerb"));
    }
    NatProbeResult a = probe_here();
    EXPECT_EQ(nat_class_text(a.nat), c.a);
    EXPECT_EQ(host_of(a.mapped), c.a_mapped);

    EXPECT_EQ(probe_client_b(), c.b_line);
  }
}

// The host loop behind an easy router: it publishes the mapping the STUN servers saw, and once a
// newer helper record names a listener in client B's namespace, the punch arrives there from
// that same public mapping.
TEST_F(NatNetworkTest, HostBehindAnEasyRouterPunchesFromItsPublishedMapping) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!rebuild("up easy none")) GTEST_SKIP() << "ip netns is not permitted here";
  ASSERT_NO_FATAL_FAILURE(start_servers());
  platform::SpawnOptions options;
  options.out = platform::Stdio::pipe;
  const int rounds = 3;
  auto listener = platform::spawn(
      {"/usr/sbin/ip", "ip netns exec clientb " + std::string(PROBE_LISTEN_PEER) + " " + std::to_string(rounds), options});
  ASSERT_TRUE(listener) << listener.error();
  platform::LineReader lines(listener->stdout_pipe());
  auto listener_port = lines.next(std::chrono::seconds(30));
  ASSERT_TRUE(listener_port) << "the listener in clientb printed no port";

  PairingKeys keys = derive_pairing_key("NAT-HOST");
  auto opened = open_p2p_socket(0, false, keys.room_id);
  ASSERT_TRUE(opened);
  auto dht = std::make_shared<fixture::FakeDht>();
  HostLoopArgs args;
  args.params.dht = dht;
  args.sock = opened->first;
  args.status = std::make_shared<InternetStatus>(false);
  args.stop = std::make_shared<std::atomic<bool>>(false);
  args.keys = keys;
  NetSettings settings = default_net_settings();
  settings.resolver_v4 = "198.51.100.53:53";
  settings.stun_servers = {"198.51.100.1:3478", "203.0.113.1:3478"};
  settings.igd_root_url = "http://169.254.1.1:9/rootDesc.xml";  // the router runs no gateway
  args.settings = settings;
  args.timings.stun = {std::chrono::milliseconds(200), 4};
  args.timings.pass = std::chrono::milliseconds(20);
  args.timings.punch_rounds = rounds;
  args.timings.punch_gap = std::chrono::milliseconds(100);
  auto done = start_host_publish(args);
  EXPECT_TRUE(eventually([&] { return args.status->get().state != "starting"; }, "the end of the start"));
  InternetStatus::Fields status = args.status->get();
  EXPECT_EQ(status.state, "ready");
  EXPECT_EQ(status.nat, "easy");
  EXPECT_EQ(status.reach, "punch");

  auto published = read_record(*dht, keys, RecordRole::host, HELPER_RECORD_MAX_AGE_MS);
  ASSERT_TRUE(published);
  const auto& addrs = published->first.addrs;
  auto mapped = std::find_if(addrs.begin(), addrs.end(),
                             [](const SockAddr& a) { return a.ip == *IpAddress::parse("192.0.2.1"); });
  ASSERT_NE(mapped, addrs.end()) << "no public address among " << addrs.size() << " candidates";
  SockAddr helper{*IpAddress::parse("169.254.3.2"), static_cast<std::uint16_t>(std::stoi(*listener_port))};
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(write_record(*dht, keys, RecordRole::client, Record{static_cast<std::uint64_t>(now_ms), {helper}, {}}));
  for (int i = 0; i < rounds; ++i) {
    EXPECT_EQ(lines.next(std::chrono::seconds(60)), "P " + mapped->to_string()) << read_text(p2p_log_path());
  }
  args.stop->store(true);
  EXPECT_TRUE(done->wait(std::chrono::seconds(60)));
  shell::stop_all_background();
  if (!listener->wait_for(std::chrono::seconds(30))) listener->kill_tree();
}

// SSDP stays inside the test's namespaces: the search from the test's LAN address finds the
// gateway namespace's miniupnpd on the bridge, and the probe maps through it.
TEST_F(NatNetworkTest, SsdpSearchFindsTheGatewayOnTheLan) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!topology("lan")) GTEST_SKIP() << "ip netns is not permitted here";
  // Without a gateway the search ends with its time-out (not once per kind of device asked for).
  auto before = std::chrono::steady_clock::now();
  auto nothing = upnp_find_gateway(std::nullopt, std::chrono::seconds(3));
  EXPECT_FALSE(nothing) << "found " << nothing->control_url << " before any gateway ran";
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(9));

  auto daemon = ::quorvant::testing::Miniupnpd::start("br0", "169.254.2.1", 5000, "gateway");
  ASSERT_TRUE(daemon) << daemon.error();
  auto found = upnp_find_gateway(std::nullopt, std::chrono::seconds(3));
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(found->control_url, "http://169.254.2.1:5000/ctl/IPConn");

  auto opened = open_p2p_socket(0, false, {});
  ASSERT_TRUE(opened);
  std::uint16_t port = socket_port(*opened->first);
  NetSettings settings = default_net_settings();
  settings.resolver_v4 = "169.254.2.1:53";
  settings.stun_servers = {};
  settings.igd_root_url = std::nullopt;
  NatProbeResult result = nat_probe(opened->first, false, true, settings);
  SockAddr local{*IpAddress::parse("169.254.2.2"), port};
  SockAddr outside{*IpAddress::parse(::quorvant::testing::MINIUPNPD_EXTERNAL), port};
  EXPECT_EQ(result.candidates, (std::vector<SockAddr>{local, outside}));
  ASSERT_TRUE(result.upnp);
  EXPECT_NE(::quorvant::testing::upnpc_list(daemon->root_url()).find("UDP " + std::to_string(port) + "->169.254.2.2:"),
            std::string::npos);
  EXPECT_TRUE(result.upnp->remove());
}

// (a) One bridged LAN: the host's dual-stack socket on [::]:47615 answers the helper's IPv4
// broadcast, and that answer alone finds it (the helper's DHT holds no record of it).
TEST_F(NatSearchTest, LanBroadcastAnswerFindsTheHost) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!topology("lan")) GTEST_SKIP() << "ip netns is not permitted here";
  ASSERT_NO_FATAL_FAILURE(start_host("neighbour", "-", "169.254.2.1:53", ""));
  helper_settings(R"({"stunServers": [], "resolverV4": "169.254.2.1:53"})");
  auto result = search("a", std::make_shared<fixture::DirDht>(temp_root() / "empty-dht"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->path, "lan");
  EXPECT_EQ(fixture::echo_once(*result->stream, 0x42), 0x42);
  std::string log = read_text(p2p_log_path());
  EXPECT_NE(log.find("помощник: соединился с 169.254.2.3:47615 за "), std::string::npos) << log;
  EXPECT_EQ(log.find("помощник: ПК найден за"), std::string::npos) << log;
}

// (b) Both behind "easy" routers: the host punches back at the helper's published address and
// the attempts get through the routers' new flows.
TEST_F(NatSearchTest, EasyRoutersConnectByHolePunching) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!rebuild("up easy easy")) GTEST_SKIP() << "ip netns is not permitted here";
  ASSERT_NO_FATAL_FAILURE(start_servers());
  ASSERT_NO_FATAL_FAILURE(start_host("clientb", "-", "198.51.100.53:53", "198.51.100.1:3478 203.0.113.1:3478"));
  helper_settings(R"({"stunServers": ["198.51.100.1:3478", "203.0.113.1:3478"], "resolverV4": "198.51.100.53:53"})");
  auto result = search("b", std::make_shared<fixture::DirDht>(dht_folder()));
  ASSERT_TRUE(result) << result.error() << "\n" << read_text(p2p_log_path());
  EXPECT_EQ(result->path, "direct");
  EXPECT_EQ(fixture::echo_once(*result->stream, 0x42), 0x42);
  EXPECT_NE(read_text(p2p_log_path()).find("помощник: соединился с 192.0.2.3:"), std::string::npos);
}

// (c) Both behind "hard" routers, the relay configured on both sides: the connection runs
// through the relay stand-in.
TEST_F(NatSearchTest, HardRoutersConnectThroughTheRelay) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!rebuild("up hard hard")) GTEST_SKIP() << "ip netns is not permitted here";
  ASSERT_NO_FATAL_FAILURE(start_servers());
  ASSERT_NO_FATAL_FAILURE(::quorvant::testing::start_public_relay(peers));
  ASSERT_NO_FATAL_FAILURE(start_host("clientb", RELAY, "198.51.100.53:53", "198.51.100.1:3478 203.0.113.1:3478"));
  helper_settings(R"({"stunServers": ["198.51.100.1:3478", "203.0.113.1:3478"], "resolverV4": "198.51.100.53:53"})");
  auto result = search("c", std::make_shared<fixture::DirDht>(dht_folder()), RELAY);
  ASSERT_TRUE(result) << result.error() << "\n" << read_text(p2p_log_path());
  EXPECT_EQ(result->path, "relay");
  EXPECT_EQ(fixture::echo_once(*result->stream, 0x42), 0x42);
  EXPECT_NE(read_text(p2p_log_path()).find("помощник: соединился с 198.51.100.1:3479 за "), std::string::npos);
}

// The search's limits cut down so that a search that never connects ends in seconds, its order
// kept: attempts time out and are retried, then the whole search gives up.
SearchTimings short_search() {
  SearchTimings timings;
  timings.handshake = 4s;
  timings.retry_before = 10s;
  timings.give_up = 14s;
  return timings;
}

// (d) Both behind "hard" routers without a relay: the host is found, no attempt completes, and
// the search gives up at its limit with the last attempt's error in the log.
TEST_F(NatSearchTest, HardRoutersWithoutRelayGiveUpAtTheSearchLimit) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!rebuild("up hard hard")) GTEST_SKIP() << "ip netns is not permitted here";
  ASSERT_NO_FATAL_FAILURE(start_servers());
  ASSERT_NO_FATAL_FAILURE(start_host("clientb", "-", "198.51.100.53:53", "198.51.100.1:3478 203.0.113.1:3478"));
  helper_settings(R"({"stunServers": ["198.51.100.1:3478", "203.0.113.1:3478"], "resolverV4": "198.51.100.53:53"})");
  auto result = search("d", std::make_shared<fixture::DirDht>(dht_folder()), {}, short_search());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "ПК найден, но соединиться не получилось. Подробности для разбора — в журнале " + p2p_log_path());
  std::string log = read_text(p2p_log_path());
  EXPECT_NE(log.find("помощник: ПК найден за"), std::string::npos) << log;
  EXPECT_NE(log.find("помощник: не соединилось за 60 с, последняя ошибка: Some(\""), std::string::npos) << log;
}

// (e) UDP blocked at the helper's router: the DHT never joins and nothing else finds the host.
// libtorrent posts no bootstrap report when every datagram is dropped, so the DHT gives up only
// at its own 60 s wait limit; the search's limit may come first or last (with the protocol's
// limits both are 60 s): either text may come, and nothing is found or attempted.
TEST_F(NatSearchTest, BlockedUdpFindsNothing) {
  QUORVANT_REQUIRE_NET_FRAME();
  if (!rebuild("up blocked")) GTEST_SKIP() << "ip netns is not permitted here";
  ASSERT_TRUE(topology("block"));
  helper_settings(R"({"stunServers": ["198.51.100.1:3478"], "resolverV4": "198.51.100.53:53",)"
                  R"( "dhtBootstrap": ["198.51.100.1:6881"]})");
  std::vector<std::string> steps;
  P2pParams params;
  auto result = p2p_run(derive_pairing_key(CODE), params, [&](std::string_view step) { steps.emplace_back(step); },
                        short_search());
  ASSERT_FALSE(result);
  std::string log = read_text(p2p_log_path());
  const std::string gave_up = "ПК найден, но соединиться не получилось. Подробности для разбора — в журнале " + p2p_log_path();
  if (result.error() == gave_up) {
    EXPECT_NE(log.find("помощник: не соединилось за 60 с, последняя ошибка: None"), std::string::npos) << log;
  } else {
    EXPECT_EQ(result.error(), "Нет связи с DHT (сеть закрывает UDP?)");
  }
  EXPECT_EQ(steps, std::vector<std::string>{"search"});
  EXPECT_EQ(log.find("помощник: ищу ПК по коду"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvant::p2p
