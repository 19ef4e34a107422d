/*
 * Tests the text form of socket addresses, their equality, and the conversion between plain IPv4
 * and IPv4-mapped IPv6. Nearly all addresses are built by SockAddr::parse, so the later tests rely
 * on the parsing that the first one checks. The tables run under SCOPED_TRACE, which puts the
 * failing row into the message.
 */
#include "platform/ip_address.h"

#include <gtest/gtest.h>

namespace quorvant::platform {
namespace {

TEST(SockAddrText, ParsesTheRecordFormAndWritesItBack) {
  struct Case {
    const char* text;
    std::optional<std::string> back;  // nullopt: refused
    // The number after % in the text, 7 for [fe80::1%7]; rows without one expect 0.
    std::uint32_t scope = 0;
  };
  // Refused rows include port 65536, one past the 16-bit maximum, brackets around IPv4, and a
  // scope given as a name instead of a number.
  const Case cases[] = {
      {"192.0.2.1:47615", "192.0.2.1:47615"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"[2001:db8::1]:47615", "[2001:db8::1]:47615"},
      {"[2001:DB8:0:0:0:0:0:1]:1", "[2001:db8::1]:1"},
      {"[fe80::1%7]:9", "[fe80::1%7]:9", 7},
      {"[::ffff:192.0.2.1]:5", "[::ffff:192.0.2.1]:5"},
      {"192.0.2.1", std::nullopt},
      {"192.0.2.1:", std::nullopt},
      {"192.0.2.1:65536", std::nullopt},
      {"192.0.2.1:-1", std::nullopt},
      {"2001:db8::1:80", std::nullopt},  // IPv6 needs brackets
      {"[2001:db8::1:80", std::nullopt},
      {"2001:db8::1]:80", std::nullopt},
      {"[192.0.2.1]:80", std::nullopt},
      {"[fe80::1%eth0]:9", std::nullopt},
      {"host.test:80", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = SockAddr::parse(c.text);
    // Once both sides agree, a parsed address implies that back holds a value, so it can be
    // dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.back.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->to_string(), *c.back);
    EXPECT_EQ(parsed->scope, c.scope);
  }
}

TEST(SockAddrEquality, FamilyAddressPortAndForIpv6FlowAndScope) {
  SockAddr v6 = *SockAddr::parse("[2001:db8::1]:5");
  SockAddr other_flow = v6;
  // Set by hand, since the text forms used here carry no flow label.
  other_flow.flow_label = 1;
  SockAddr other_scope = v6;
  other_scope.scope = 1;
  SockAddr mapped = *SockAddr::parse("[::ffff:192.0.2.1]:5");
  struct Case {
    const char* name;
    SockAddr a, b;
    bool equal;
  };
  const Case cases[] = {
      {"same IPv4", *SockAddr::parse("192.0.2.1:5"), *SockAddr::parse("192.0.2.1:5"), true},
      {"other port", *SockAddr::parse("192.0.2.1:5"), *SockAddr::parse("192.0.2.1:6"), false},
      {"other address", *SockAddr::parse("192.0.2.1:5"), *SockAddr::parse("192.0.2.2:5"), false},
      {"mapped vs plain", mapped, *SockAddr::parse("192.0.2.1:5"), false},
      {"same IPv6", v6, *SockAddr::parse("[2001:db8::1]:5"), true},
      {"other flow label", v6, other_flow, false},
      {"other scope", v6, other_scope, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
  }
}

TEST(CanonicalAddress, UnmapsOnlyIpv4MappedAddresses) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"[::ffff:192.0.2.1]:47615", "192.0.2.1:47615"}, Case{"[::ffff:10.1.2.3]:0", "10.1.2.3:0"},
                        Case{"192.0.2.1:1", "192.0.2.1:1"}, Case{"[2001:db8::1]:2", "[2001:db8::1]:2"},
                        Case{"[::192.0.2.1]:3", "[::192.0.2.1]:3"}, Case{"[::1]:4", "[::1]:4"}}) {
    SCOPED_TRACE(c.in);
    SockAddr canonical = canonical_address(*SockAddr::parse(c.in));
    EXPECT_EQ(canonical.to_string(), c.out);
    // Equality also compares the flow label, which matching text alone would not prove.
    EXPECT_EQ(canonical, *SockAddr::parse(c.out));
  }
  EXPECT_EQ(v4_mapped(*SockAddr::parse("192.0.2.1:9")), *SockAddr::parse("[::ffff:192.0.2.1]:9"));
  // An address that is already IPv6 comes back unchanged.
  EXPECT_EQ(v4_mapped(*SockAddr::parse("[::1]:9")), *SockAddr::parse("[::1]:9"));
}

}  // namespace
}  // namespace quorvant::platform
