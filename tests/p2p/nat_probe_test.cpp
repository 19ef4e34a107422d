/*
 * Checks how STUN answers turn into a NAT class, a reach kind and a list of candidate addresses.
 * The first tests run fixed tables through pure functions. The fixture tests open a real socket
 * and run the probe or a single STUN transaction against peers on loopback, where nothing rewrites
 * addresses, so a server sees exactly the socket's own address and port. Expected candidates are
 * built from the port read back after the socket opens, and the resolver settings steer which
 * local address the probe finds.
 */
#include "p2p/nat_probe.h"

#include <gtest/gtest.h>

#include "p2p/net_runtime.h"
#include "loopback_address.h"
#include "stun_responder.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using namespace std::chrono_literals;
using ::quorvant::testing::StunResponder;
using ::quorvant::testing::StunScript;

using testing::ip_address;
using testing::sock_addr;
const RoomId NO_ROOM{};
// Shortened so that the silent cases end quickly; the rules do not depend on the values.
const StunTimings FAST{100ms, 4};

TEST(ClassifyNat, RulesInTheirOrder) {
  std::optional<IpAddress> local = ip_address("192.168.1.5");
  struct Case {
    const char* name;
    // Empty means the local address is not known, so no answer can match it.
    std::optional<IpAddress> local;
    std::vector<StunAnswer> answers;
    NatClass nat;
  };
  const Case cases[] = {
      {"no answers", local, {}, NatClass::udp_blocked},
      {"one server", local, {{ip_address("198.51.100.1"), sock_addr("203.0.113.7:5000")}}, NatClass::unknown},
      {"two names, one address",
       local,
       {{ip_address("198.51.100.1"), sock_addr("203.0.113.7:5000")}, {ip_address("198.51.100.1"), sock_addr("203.0.113.7:6000")}},
       NatClass::unknown},
      {"same address, other port",
       local,
       {{ip_address("198.51.100.1"), sock_addr("203.0.113.7:5000")}, {ip_address("198.51.100.2"), sock_addr("203.0.113.7:6000")}},
       NatClass::hard},
      {"same address and port",
       local,
       {{ip_address("198.51.100.1"), sock_addr("203.0.113.7:5000")}, {ip_address("198.51.100.2"), sock_addr("203.0.113.7:5000")},
        {ip_address("198.51.100.3"), sock_addr("203.0.113.7:5000")}},
       NatClass::easy},
      {"first answer is the local address, any port",
       local,
       {{ip_address("198.51.100.1"), sock_addr("192.168.1.5:1")}, {ip_address("198.51.100.2"), sock_addr("203.0.113.7:6000")}},
       NatClass::none},
      {"no local address",
       std::nullopt,
       {{ip_address("198.51.100.1"), sock_addr("192.168.1.5:1")}, {ip_address("198.51.100.2"), sock_addr("192.168.1.5:1")}},
       NatClass::easy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_nat(c.local, c.answers), c.nat);
  }
}

TEST(ReachKind, RulesInTheirOrderAndTexts) {
  struct Case {
    NatClass nat;
    bool upnp, ipv6;
    ReachKind reach;
  };
  // Either UPnP or IPv6 is enough for direct, even where UDP to the STUN servers is blocked. Only
  // with both false does the class decide: none is direct, easy is punch, hard and unknown are
  // relay, and udp_blocked is blocked.
  for (const Case& c : {Case{NatClass::hard, false, false, ReachKind::relay},
                        Case{NatClass::udp_blocked, false, true, ReachKind::direct},
                        Case{NatClass::udp_blocked, true, false, ReachKind::direct},
                        Case{NatClass::udp_blocked, false, false, ReachKind::blocked},
                        Case{NatClass::unknown, false, false, ReachKind::relay},
                        Case{NatClass::easy, false, false, ReachKind::punch},
                        Case{NatClass::none, false, false, ReachKind::direct}}) {
    SCOPED_TRACE(nat_class_text(c.nat));
    EXPECT_EQ(reach_kind(c.nat, c.upnp, c.ipv6), c.reach);
  }
  // The same spellings stand in the probe's JSON as the values of nat and reach, which
  // net_probe_test.cpp compares literally.
  EXPECT_EQ(nat_class_text(NatClass::udp_blocked), "udp_blocked");
  EXPECT_EQ(reach_kind_text(ReachKind::punch), "punch");
}

TEST(IsNonPublicIpv4, RangeEdges) {
  struct Case {
    const char* ip;
    bool non_public;
  };
  for (const Case& c : {Case{"0.0.0.0", false},        Case{"9.255.255.255", false}, Case{"10.0.0.0", true},
                        Case{"10.255.255.255", true},  Case{"11.0.0.0", false},      Case{"100.63.255.255", false},
                        Case{"100.64.0.0", true},      Case{"100.127.255.255", true}, Case{"100.128.0.0", false},
                        Case{"126.255.255.255", false}, Case{"127.0.0.0", true},     Case{"127.255.255.255", true},
                        Case{"128.0.0.0", false},      Case{"169.253.255.255", false}, Case{"169.254.0.0", true},
                        Case{"169.254.255.255", true}, Case{"169.255.0.0", false},   Case{"172.15.255.255", false},
                        Case{"172.16.0.0", true},      Case{"172.31.255.255", true}, Case{"172.32.0.0", false},
                        Case{"192.167.255.255", false}, Case{"192.168.0.0", true},   Case{"192.168.255.255", true},
                        Case{"192.169.0.0", false},    Case{"198.51.100.50", false}, Case{"255.255.255.255", false}}) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(is_non_public_ipv4(ip_address(c.ip)), c.non_public);
  }
}

struct NatProbeTest : testing::MachineTest {
  void SetUp() override {
    MachineTest::SetUp();
    // Port 0 leaves the choice to the system, so tests do not collide on a fixed number; the real
    // port is read back below.
    auto opened = open_p2p_socket(0, false, NO_ROOM);
    ASSERT_TRUE(opened);
    sock = opened->first;
    port = socket_port(*sock);
    settings.resolver_v4 = "127.0.0.1:53";
  }
  // An address on the fixture socket's port. It serves both as the expected local candidate and as
  // the expected mapped address when nothing translates.
  SockAddr own(const char* address) const { return {ip_address(address), port}; }

  SockHandle sock;
  std::uint16_t port = 0;
  NetSettings settings = default_net_settings();
};

TEST_F(NatProbeTest, LocalTestModeAnswersAtOnce) {
  settings.stun_servers = {"127.0.0.1:9"};
  // With both flags true the class is none although no mapped address was learned. The configured
  // server never answers, so a real query would have ended in udp_blocked, as the silent cases
  // below show.
  NatProbeResult result = nat_probe(sock, true, true, settings, FAST);
  EXPECT_EQ(result.candidates, std::vector<SockAddr>{own("127.0.0.1")});
  EXPECT_EQ(result.nat, NatClass::none);
  EXPECT_FALSE(result.mapped);
  EXPECT_FALSE(result.ipv6);
  EXPECT_FALSE(result.upnp);
}

TEST_F(NatProbeTest, RealStunServersOnLoopbackSeeNoTranslation) {
  QUORVANT_REQUIRE_NET_FRAME();
  auto stund = testing::NetPeer::start_stun(testing::StunProgram::stund, "127.0.0.1", 3478);
  auto coturn = testing::NetPeer::start_stun(testing::StunProgram::coturn, "127.0.0.3", 3480);
  ASSERT_TRUE(stund && coturn);
  settings.stun_servers = {"stun-a.test:3478", "stun-c.test:3480", "stun-a-again.test:3478"};
  NatProbeResult result = nat_probe(sock, false, false, settings, FAST);
  // The mapped address equals the local one, so it adds no second candidate.
  EXPECT_EQ(result.candidates, std::vector<SockAddr>{own("127.0.0.1")});
  EXPECT_EQ(result.mapped, own("127.0.0.1"));
  EXPECT_EQ(result.nat, NatClass::none);
  EXPECT_FALSE(result.upnp);
}

TEST_F(NatProbeTest, SilentOrUnresolvableServersMeanUdpBlocked) {
  QUORVANT_REQUIRE_NET_FRAME();
  StunResponder v6_listener(sock_addr("[::1]:3478"), {});  // would answer if anything were sent to it
  struct Case {
    const char* name;
    std::vector<std::string> servers;
  };
  // Three ways to get no IPv4 answer: nobody replies, the names have only IPv6 addresses, or the
  // name does not resolve. All end in the same class, and the local candidate is still listed.
  for (const Case& c : {Case{"silent", {"127.0.0.1:9", "127.0.0.2:9", "stun-c.test:9"}},
                        Case{"IPv6 only", {"v6only.test:3478", "v6only-b.test:3478"}},
                        Case{"unknown names", {"nowhere.test:3478"}}}) {
    SCOPED_TRACE(c.name);
    settings.stun_servers = c.servers;
    NatProbeResult result = nat_probe(sock, false, false, settings, FAST);
    EXPECT_EQ(result.nat, NatClass::udp_blocked);
    EXPECT_FALSE(result.mapped);
    EXPECT_EQ(result.candidates, std::vector<SockAddr>{own("127.0.0.1")});
  }
  // v6only.test leads to [::1], where this listener waits. A count of 0 shows that servers with
  // only an IPv6 address are left out, not asked and then ignored.
  EXPECT_EQ(v6_listener.requests(), 0);
}

TEST_F(NatProbeTest, MappedAddressesClassifyAndAreListedOnce) {
  SockAddr outside = sock_addr("203.0.113.7:40000");
  // Port 0 gives each responder a free port, so the server list must be built from address() after
  // construction. The scripted mapped address stands in for a translating router.
  StunResponder a(sock_addr("127.0.0.11:0"), {.mapped = outside});
  StunResponder b(sock_addr("127.0.0.12:0"), {.mapped = outside});
  StunResponder c(sock_addr("127.0.0.13:0"), {.mapped = sock_addr("203.0.113.7:40001")});
  settings.stun_servers = {a.address().to_string(), b.address().to_string()};
  NatProbeResult easy = nat_probe(sock, false, false, settings, FAST);
  EXPECT_EQ(easy.nat, NatClass::easy);
  EXPECT_EQ(easy.mapped, outside);
  // Both servers report the same outside address, yet it appears once, after the local candidate.
  // The vectors are compared in order.
  EXPECT_EQ(easy.candidates, (std::vector<SockAddr>{own("127.0.0.1"), outside}));

  // Server c reports port 40001 where a reports 40000: the same address with another port for
  // another destination, hence hard.
  settings.stun_servers = {a.address().to_string(), c.address().to_string()};
  EXPECT_EQ(nat_probe(sock, false, false, settings, FAST).nat, NatClass::hard);
}

TEST_F(NatProbeTest, LateAnswersCountUntilTheLastWaitEnds) {
  // This responder leaves two requests unanswered and replies to the third, so an answer proves
  // that the transaction sends again.
  StunResponder third(sock_addr("127.0.0.21:0"), {.answer_from = 3});
  // The reply leaves 4 * 100 ms + 300 ms = 700 ms after the request, when the waits of 400 ms in
  // total are already over.
  StunResponder too_late(sock_addr("127.0.0.22:0"), {.delay = 4 * FAST.interval + 300ms});
  StunResponder prompt(sock_addr("127.0.0.23:0"), {});
  auto run = [&](const StunResponder& server) {
    // Two levels of "nothing" are merged here: a transaction that does not finish within 60 s and
    // one that ends without an answer both read as nullopt.
    return net_block_on(stun_transaction(sock, server.address(), FAST), 60s).value_or(std::nullopt);
  };
  EXPECT_EQ(run(third), own("127.0.0.1"));
  EXPECT_EQ(third.requests(), 3);
  EXPECT_EQ(run(too_late), std::nullopt);
  // The late answers now arrive for a transaction that is gone; another one is undisturbed.
  EXPECT_EQ(run(prompt), own("127.0.0.1"));
}

// A local IPv6 address counts only inside 2000::/3 and only on a dual-stack socket.
TEST_F(NatProbeTest, GlobalIpv6AddsACandidateOnlyOnADualSocket) {
  QUORVANT_REQUIRE_NET_FRAME();
  ::quorvant::testing::LoopbackAddress global("2001:db8::5/128");
  ::quorvant::testing::LoopbackAddress unique_local("fd00::5/128");
  ASSERT_TRUE(global.added() && unique_local.added());
  auto v4_only = platform::UdpSocket::create(IpFamily::v4);
  ASSERT_TRUE(v4_only && v4_only->bind({IpAddress{}, 0}) && v4_only->set_nonblocking(true));
  // The port has to be read before the socket is moved into Sock on the next line.
  std::uint16_t v4_port = v4_only->local_address()->port;
  auto v4_sock = Sock::create(std::move(*v4_only), false, NO_ROOM, make_probe_queue().first);
  ASSERT_TRUE(v4_sock);
  // Without servers there is no mapped address, so the candidates come from the local addresses
  // alone.
  settings.stun_servers = {};
  struct Case {
    const char* resolver;
    bool dual;
    bool added;
  };
  // The resolver is set to an address of this host, which makes that address the local IPv6
  // address under test. Only 2001:db8::5 lies inside 2000::/3; fd00::5 and ::1 do not. The second
  // case repeats the good address on the IPv4 socket to show that the socket kind matters by
  // itself.
  for (const Case& c : {Case{"[2001:db8::5]:53", true, true}, Case{"[2001:db8::5]:53", false, false},
                        Case{"[fd00::5]:53", true, false}, Case{"[::1]:53", true, false}}) {
    SCOPED_TRACE(std::string(c.resolver) + (c.dual ? " dual" : " IPv4"));
    settings.resolver_v6 = c.resolver;
    NatProbeResult result = nat_probe(c.dual ? sock : *v4_sock, false, false, settings, FAST);
    std::uint16_t p = c.dual ? port : v4_port;
    // The IPv4 candidate comes first and the IPv6 one second, both with the port of the socket
    // that was probed.
    std::vector<SockAddr> want{{ip_address("127.0.0.1"), p}};
    if (c.added) want.push_back({ip_address("2001:db8::5"), p});
    EXPECT_EQ(result.candidates, want);
    EXPECT_EQ(result.ipv6, c.added);
  }
}

}  // namespace
}  // namespace quorvant::p2p
