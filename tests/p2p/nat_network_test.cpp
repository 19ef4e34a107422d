// The NAT class behind real address translation: the test's namespace is a client behind a
// router namespace (tests/netns/nat-topology) with STUN servers at two public addresses.
#include <gtest/gtest.h>

#include "p2p/nat_probe.h"
#include "platform/process.h"
#include "support/net_peers.h"
#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

bool topology(const std::string& args) {
  platform::ChildCommand command{NAT_TOPOLOGY, "nat-topology " + args, {}};
  command.options.err = platform::Stdio::pipe;
  auto run = platform::run_captured(command);
  return run && run->exit_code == 0;
}

struct NatNetworkTest : testing::MachineTest {
  void TearDown() override {
    topology("down");
    MachineTest::TearDown();
  }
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
    topology("down");
    if (!topology(std::string("up ") + c.mode)) GTEST_SKIP() << "ip netns is not permitted here";
    auto first = testing::NetPeer::start_stun(testing::StunProgram::coturn, "198.51.100.1", 3478, "public");
    auto second = testing::NetPeer::start_stun(testing::StunProgram::coturn, "203.0.113.1", 3478, "public");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    if (c.nat == NatClass::udp_blocked) {
      ASSERT_TRUE(topology("block"));
    }
    auto opened = open_p2p_socket(0, false, {});
    ASSERT_TRUE(opened);
    NetSettings settings = default_net_settings();
    settings.resolver_v4 = "198.51.100.53:53";
    settings.stun_servers = {"198.51.100.1:3478", "203.0.113.1:3478"};
    NatProbeResult result = nat_probe(opened->first, false, false, settings, {std::chrono::milliseconds(200), 4});
    EXPECT_EQ(nat_class_text(result.nat), nat_class_text(c.nat));
    ASSERT_FALSE(result.candidates.empty());
    EXPECT_EQ(result.candidates.front().ip, *IpAddress::parse("169.254.1.2"));
    if (c.nat == NatClass::easy || c.nat == NatClass::hard) {
      ASSERT_TRUE(result.mapped);
      EXPECT_EQ(result.mapped->ip, *IpAddress::parse("192.0.2.1"));  // the router's public side
    }
  }
}

}  // namespace
}  // namespace quorvant::p2p
