/*
 * Checks how a remote address is classed as relay, lan or direct, and how the relay setting's text
 * becomes a socket address. A match with the relay wins over the local ranges, so a relay inside a
 * private network is still reported as relay; what is neither relay nor local is direct. The
 * parsing helpers report a bad literal and carry on with a default address.
 */
#include "p2p/path_kind.h"

#include <gtest/gtest.h>

#include "support/net_peers.h"

namespace quorvant::p2p {
namespace {

IpAddress checked_ip(std::string_view text) {
  auto parsed = IpAddress::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(IpAddress{});
}

SockAddr sock(std::string_view text) {
  auto parsed = SockAddr::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SockAddr{});
}

TEST(IsLocalAddress, RangeEdges) {
  struct Case {
    const char* ip;
    bool local;
  };
  for (const Case& c : {Case{"10.0.0.0", true},          Case{"10.255.255.255", true},   Case{"11.0.0.1", false},
                        Case{"172.15.255.255", false},   Case{"172.16.0.0", true},       Case{"172.31.255.255", true},
                        Case{"172.32.0.1", false},       Case{"192.168.0.0", true},      Case{"192.167.255.255", false},
                        Case{"192.169.0.0", false},      Case{"127.0.0.1", true},        Case{"127.255.255.255", true},
                        Case{"169.254.1.1", true},       Case{"169.253.255.255", false}, Case{"169.255.0.0", false},
                        Case{"100.64.0.1", false},       Case{"0.0.0.0", false},         Case{"203.0.113.5", false},
                        Case{"::ffff:192.168.0.5", true}, Case{"::ffff:100.64.0.1", false}, Case{"::ffff:8.8.8.8", false},
                        Case{"fd12::1", true},           Case{"fc00::", true},           Case{"fbff::1", false},
                        Case{"fe80::1", true},           Case{"febf::1", true},          Case{"fec0::1", false},
                        Case{"2001:db8::1", false},      Case{"::", false},              Case{"::1", true},
                        Case{"::2", false},              Case{"::192.168.0.5", false},   Case{"::127.0.0.1", false}}) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(is_local_address(checked_ip(c.ip)), c.local);
  }
}

TEST(PathKind, RelayThenLocalThenDirect) {
  SockAddr relay = sock("192.168.1.50:3478");
  SockAddr relay_v6 = sock("[2001:db8::7]:3478");
  SockAddr scoped_relay = sock("[fe80::7]:3478");
  scoped_relay.scope = 2;
  struct Case {
    const char* name;
    SockAddr remote;
    std::optional<SockAddr> relay;
    PathKind kind;
  };
  // Differs from the relay in scope alone. A link-local address is unique only within its link, so
  // this is another endpoint, and the local check then makes it lan.
  SockAddr other_scope = scoped_relay;
  other_scope.scope = 3;
  // The flow label takes part in the comparison too: with 5 instead of the relay's own label there
  // is no match, and the global address falls through to direct.
  SockAddr other_flow = relay_v6;
  other_flow.flow_label = 5;
  const Case cases[] = {
      {"private IPv4", sock("192.168.1.20:47615"), std::nullopt, PathKind::lan},
      {"mapped private", sock("[::ffff:10.1.2.3]:47615"), std::nullopt, PathKind::lan},
      {"public", sock("203.0.113.5:47615"), std::nullopt, PathKind::direct},
      {"relay on the LAN", relay, relay, PathKind::relay},
      {"relay address, other port", sock("192.168.1.50:3479"), relay, PathKind::lan},
      {"public relay", relay_v6, relay_v6, PathKind::relay},
      {"relay IPv6, other flow label", other_flow, relay_v6, PathKind::direct},
      {"relay IPv6, same scope", scoped_relay, scoped_relay, PathKind::relay},
      {"relay IPv6, other scope", other_scope, scoped_relay, PathKind::lan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path_kind(c.remote, c.relay), c.kind);
  }
  EXPECT_EQ(path_kind_text(PathKind::relay), "relay");
  EXPECT_EQ(path_kind_text(PathKind::lan), "lan");
  EXPECT_EQ(path_kind_text(PathKind::direct), "direct");
}

// Resolution goes through the system resolver with the frame's hosts file.
TEST(ResolveRelay, FirstIpv4OrNone) {
  QUORVANT_REQUIRE_NET_FRAME();
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> want;
  };
  // Unusable text gives no value instead of an error: blank, no port, a port above 65,535, or a
  // name that does not resolve. Surrounding white space is trimmed first. Only IPv4 results count,
  // so even a well-formed [::1]:9 gives none.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"localhost", std::nullopt},  // no port
      {"localhost:", std::nullopt},
      {"localhost:70000", std::nullopt},
      {"localhost:9", "127.0.0.1:9"},
      {"  stun-b.test:3478\n", "127.0.0.2:3478"},
      {"203.0.113.9:5000", "203.0.113.9:5000"},
      {"v6only.test:9", std::nullopt},  // only ::1 in the hosts file
      {"[::1]:9", std::nullopt},
      {"no-such-host.invalid:9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    auto got = resolve_relay(c.text);
    // ASSERT ends the test on a mismatch, so a filled result below guarantees that c.want can be
    // dereferenced.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->to_string(), *c.want);
    }
  }
}

}  // namespace
}  // namespace quorvant::p2p
