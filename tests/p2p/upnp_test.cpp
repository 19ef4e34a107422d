// Port mapping through the stub gateway on loopback (root description plus SOAP control, with
// scripted answers and a log of every request).
#include "p2p/upnp.h"

#include <gtest/gtest.h>

#include "p2p/nat_probe.h"
#include "stub_igd.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using ::quorvant::testing::soap_error;

// Each test has its own gateway and its own UDP socket. `igd` refers to the server inside `stub`,
// so it must stay declared after it.
struct UpnpTest : ::quorvant::testing::MachineTest {
  void SetUp() override {
    MachineTest::SetUp();
    // Port 0 lets the system choose, so the tests compare with the port read back from the socket.
    auto opened = open_p2p_socket(0, false, {});
    ASSERT_TRUE(opened);
    sock = opened->first;
    port = socket_port(*sock);
    settings.resolver_v4 = "127.0.0.1:53";
    // Without STUN servers the probe learns no outside address that way, so any candidate beyond
    // the loopback one comes from the gateway.
    settings.stun_servers = {};
    settings.igd_root_url = stub.root_url();
  }
  void external(const std::string& address) { stub.external(address); }
  std::vector<std::string> bodies(const std::string& action) const { return stub.bodies(action); }

  ::quorvant::testing::StubIgd stub;
  ::quorvant::testing::HttpTestServer& igd = stub.server;
  SockHandle sock;
  std::uint16_t port = 0;
  NetSettings settings = default_net_settings();
};

TEST_F(UpnpTest, APublicExternalAddressIsListedAndTheMappingKept) {
  NatProbeResult result = nat_probe(sock, false, true, settings);
  SockAddr local{*IpAddress::parse("127.0.0.1"), port};
  // The outside candidate joins the address the gateway reported to the port asked for in the
  // mapping, which equals the local port.
  SockAddr outside{*IpAddress::parse("198.51.100.50"), port};
  EXPECT_EQ(result.candidates, (std::vector<SockAddr>{local, outside}));
  ASSERT_TRUE(result.upnp);
  EXPECT_EQ(result.upnp->internal, local);
  // No STUN answer leaves the class at udp_blocked, yet the peer counts as directly reachable once
  // the mapping is passed in as true.
  EXPECT_EQ(result.nat, NatClass::udp_blocked);
  EXPECT_EQ(reach_kind(result.nat, true, result.ipv6), ReachKind::direct);

  auto added = bodies("AddPortMapping");
  ASSERT_EQ(added.size(), 1u);
  std::string p = std::to_string(port);
  for (const std::string& part :
       {"<NewExternalPort>" + p + "</NewExternalPort>", std::string("<NewProtocol>UDP</NewProtocol>"),
        "<NewInternalPort>" + p + "</NewInternalPort>", std::string("<NewInternalClient>127.0.0.1</NewInternalClient>"),
        std::string("<NewPortMappingDescription>Quorvant</NewPortMappingDescription>"),
        std::string("<NewLeaseDuration>3600</NewLeaseDuration>")}) {
    EXPECT_NE(added[0].find(part), std::string::npos) << part << " in " << added[0];
  }
  // A mapping that is kept must not be deleted by the probe itself; the delete appears only after
  // remove() below.
  EXPECT_TRUE(bodies("DeletePortMapping").empty());

  // Renewal repeats the same request.
  ASSERT_TRUE(result.upnp->renew());
  // The log is cumulative, so it holds the first request and the renewal, which must match byte
  // for byte.
  EXPECT_EQ(bodies("AddPortMapping"), (std::vector<std::string>{added[0], added[0]}));
  ASSERT_TRUE(result.upnp->remove());
  ASSERT_EQ(bodies("DeletePortMapping").size(), 1u);
}

// The gateway accepts the mapping in each case, and only the address lookup after it disappoints.
// The probe must then undo the mapping, or the router would keep a port open that no candidate
// mentions.
TEST_F(UpnpTest, AnUnusableExternalAddressDeletesTheMappingAgain) {
  struct Case {
    const char* name;
    std::optional<std::string> external;  // nullopt: the request fails
  };
  for (const Case& c : {Case{"shared address space", "100.64.0.1"}, Case{"second router", "192.168.1.1"},
                        Case{"IPv6", "2001:db8::1"}, Case{"failed request", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    if (c.external) {
      external(*c.external);
    } else {
      igd.set("/ctl/IPConn#GetExternalIPAddress", soap_error(501));
    }
    // Earlier rounds stay in the log, so each round looks for exactly one more delete than before.
    size_t deletes_before = bodies("DeletePortMapping").size();
    NatProbeResult result = nat_probe(sock, false, true, settings);
    EXPECT_FALSE(result.upnp);
    EXPECT_EQ(result.candidates, (std::vector<SockAddr>{{*IpAddress::parse("127.0.0.1"), port}}));
    auto deletes = bodies("DeletePortMapping");
    ASSERT_EQ(deletes.size(), deletes_before + 1);
    // The newest delete must name the same protocol and port as the mapping, as these identify it
    // at the gateway.
    EXPECT_NE(deletes.back().find("<NewProtocol>UDP</NewProtocol>"), std::string::npos);
    EXPECT_NE(deletes.back().find("<NewExternalPort>" + std::to_string(port) + "</NewExternalPort>"),
              std::string::npos);
  }
}

TEST_F(UpnpTest, ARefusedMappingLeavesNothingToDelete) {
  for (int code : {606, 718, 724, 725, 716}) {
    SCOPED_TRACE(code);
    igd.set("/ctl/IPConn#AddPortMapping", soap_error(code));
    // The probe result shows only that no mapping came about. The direct calls below repeat the
    // request to see the gateway's error code, which the result does not carry.
    NatProbeResult result = nat_probe(sock, false, true, settings);
    EXPECT_FALSE(result.upnp);
    EXPECT_EQ(result.candidates.size(), 1u);
    auto gateway = upnp_find_gateway(settings.igd_root_url, std::chrono::seconds(3));
    ASSERT_TRUE(gateway);
    auto refused = upnp_add_mapping(*gateway, {*IpAddress::parse("127.0.0.1"), port}, 3600, "Quorvant");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code);
  }
  // Checked once after the loop: a refused request created nothing, so none of the five codes may
  // lead to a delete.
  EXPECT_TRUE(bodies("DeletePortMapping").empty());
}

TEST_F(UpnpTest, NoGatewayMeansNoMapping) {
  // The stub has no answer scripted for this path, so the description cannot be fetched and the
  // probe must stop before it sends any mapping request.
  settings.igd_root_url = igd.url("/missing.xml");
  NatProbeResult result = nat_probe(sock, false, true, settings);
  EXPECT_FALSE(result.upnp);
  EXPECT_TRUE(bodies("AddPortMapping").empty());
}

}  // namespace
}  // namespace quorvant::p2p
