/*
 * Checks the STUN codec and the probe packet byte for byte, without a socket. Published sample
 * responses anchor the parser to the standard, and a small builder makes the variants that break
 * one rule at a time. A table then pairs each datagram and expected id with the address text
 * wanted, or with nothing when the whole message must be refused. The remaining tests cover the
 * request encoder, the quick STUN check and the fixed form of the probe.
 */
#include "p2p/stun_codec.h"

#include <vector>

#include <gtest/gtest.h>

namespace quorvant::p2p {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr StunId RFC_ID{0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// The sample Binding Success responses of RFC 5769 (SOFTWARE, XOR-MAPPED-ADDRESS,
// MESSAGE-INTEGRITY, FINGERPRINT).
const Bytes RFC_IPV4{0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6,
                     0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76,
                     0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1,
                     0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3,
                     0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00,
                     0x04, 0xc0, 0x7d, 0x4c, 0x96};
const Bytes RFC_IPV6{0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6,
                     0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76,
                     0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01,
                     0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9,
                     0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9,
                     0x7c, 0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb,
                     0x0b, 0x4c};

// The same twelve bytes are written into the header that Message starts from, so the two must
// change together.
const StunId ID{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// A Binding Success response built attribute by attribute; the message length is computed
// unless given.
struct Message {
  // The 20-byte header: type 0x0101, a length that done() fills in, the magic cookie 0x2112A442
  // and the id.
  Bytes bytes{0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::optional<std::uint16_t> length{};

  // Appends one attribute: type and length in big-endian order, the value, then zeros up to a
  // multiple of four. The length leaves the padding out, so a 6-byte value declares 6 and takes 8
  // bytes. `declared` lets a test state a length that differs from the bytes present.
  Message& attr(std::uint16_t type, Bytes value, std::optional<std::uint16_t> declared = std::nullopt) {
    std::uint16_t n = declared.value_or(static_cast<std::uint16_t>(value.size()));
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    bytes.insert(bytes.end(), value.begin(), value.end());
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    return *this;
  }
  Message& mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    return attr(0x0001, {0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port), a, b, c, d});
  }
  Message& xor_mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    std::uint16_t p = port ^ 0x2112;
    return attr(0x0020, {0, 1, static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p),
                         static_cast<std::uint8_t>(a ^ 0x21), static_cast<std::uint8_t>(b ^ 0x12),
                         static_cast<std::uint8_t>(c ^ 0xA4), static_cast<std::uint8_t>(d ^ 0x42)});
  }
  // Works on a copy, so the builder keeps its zero length field and can be extended or finished
  // again.
  Bytes done() const {
    Bytes out = bytes;
    // The STUN length does not count the 20-byte header: one IPv4 address attribute makes a
    // 32-byte datagram with length 12.
    std::uint16_t n = length.value_or(static_cast<std::uint16_t>(out.size() - 20));
    out[2] = static_cast<std::uint8_t>(n >> 8);
    out[3] = static_cast<std::uint8_t>(n);
    return out;
  }
};

// Takes the bytes by value, so the shared samples stay intact; `at` must lie inside them.
Bytes with_byte(Bytes bytes, size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

TEST(ParseStunResponse, AddressRulesAndMalformedMessages) {
  // Family 2 and port 0x1234, which is 4660, followed by sixteen address bytes 0x20 to 0x2f: 20
  // bytes in all.
  Bytes v6_mapped_value{0, 2, 0x12, 0x34};
  for (int i = 0; i < 16; ++i) v6_mapped_value.push_back(static_cast<std::uint8_t>(0x20 + i));
  Bytes short_v6 = v6_mapped_value;
  // Leaves 12 of the 16 address bytes while the family still says IPv6.
  short_v6.resize(16);
  Message shortened = Message{}.mapped(192, 0, 2, 7, 7).xor_mapped(192, 0, 2, 8, 8);
  shortened.length = 12;  // covers only the MAPPED-ADDRESS
  Message too_short = Message{}.mapped(192, 0, 2, 7, 7);
  too_short.length = 3;  // end at 23: no room for one attribute header
  // The second attribute has its header at offset 32 and claims 40 value bytes, so it would end at
  // 76 in a datagram of 40. The valid address ahead of it must not rescue the message.
  Bytes past_end = Message{}.mapped(192, 0, 2, 7, 7).attr(0x8022, {1, 2, 3, 4}, 40).done();

  struct Case {
    const char* name;
    Bytes datagram;
    StunId id;
    std::optional<std::string> want;
  };
  // The XOR form wins over the plain one in either order, and among plain ones the last wins. A
  // bad family or a truncated IPv6 address voids the message even after a good address, while
  // unknown types and an address attribute of only 4 bytes are skipped.
  const Case cases[] = {
      {"RFC 5769 IPv4", RFC_IPV4, RFC_ID, "192.0.2.1:32853"},
      {"RFC 5769 IPv6", RFC_IPV6, RFC_ID, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
      {"RFC 5769 IPv4, other id", RFC_IPV4, ID, std::nullopt},
      {"XOR alone", Message{}.xor_mapped(203, 0, 113, 5, 47615).done(), ID, "203.0.113.5:47615"},
      {"MAPPED before XOR", Message{}.mapped(192, 0, 2, 7, 7).xor_mapped(203, 0, 113, 5, 9).done(), ID,
       "203.0.113.5:9"},
      {"XOR before MAPPED", Message{}.xor_mapped(203, 0, 113, 5, 9).mapped(192, 0, 2, 7, 7).done(), ID,
       "203.0.113.5:9"},
      {"two MAPPED", Message{}.mapped(192, 0, 2, 7, 7).mapped(192, 0, 2, 8, 8).done(), ID, "192.0.2.8:8"},
      {"IPv6 MAPPED", Message{}.attr(0x0001, v6_mapped_value).done(), ID, "[2021:2223:2425:2627:2829:2a2b:2c2d:2e2f]:4660"},
      {"family 3 after a good one", Message{}.mapped(192, 0, 2, 7, 7).attr(0x0001, {0, 3, 0, 1, 1, 2, 3, 4}).done(), ID,
       std::nullopt},
      {"IPv6 below 20 bytes", Message{}.mapped(192, 0, 2, 7, 7).attr(0x0020, short_v6).done(), ID, std::nullopt},
      {"exactly 20 bytes", Message{}.done(), ID, std::nullopt},
      {"attribute past the datagram", past_end, ID, std::nullopt},
      {"message length shorter than the datagram", shortened.done(), ID, "192.0.2.7:7"},
      {"message length leaves no attribute", too_short.done(), ID, std::nullopt},
      {"unknown and short attributes skipped",
       Message{}.attr(0x8022, {'t', 'e', 's', 't', ' ', 'v'}).attr(0x0001, {0, 1, 0, 9}).mapped(192, 0, 2, 9, 9).done(),
       ID, "192.0.2.9:9"},
      {"wrong type", with_byte(Message{}.mapped(192, 0, 2, 7, 7).done(), 1, 0x11), ID, std::nullopt},
      {"wrong cookie", with_byte(Message{}.mapped(192, 0, 2, 7, 7).done(), 7, 0x43), ID, std::nullopt},
      {"wrong id", with_byte(Message{}.mapped(192, 0, 2, 7, 7).done(), 19, 0), ID, std::nullopt},
      {"shorter than a header", Bytes(RFC_IPV4.begin(), RFC_IPV4.begin() + 19), RFC_ID, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_stun_response(c.datagram, c.id);
    // Compares presence first and stops on a mismatch, because the next step dereferences both
    // optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? got->to_string() : "none");
    if (got) {
      EXPECT_EQ(got->to_string(), *c.want);
    }
  }
}

TEST(StunCodec, BindingRequestAndStunRecognition) {
  auto request = stun_binding_request(ID);
  EXPECT_EQ(Bytes(request.begin(), request.end()),
            (Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_TRUE(looks_like_stun(RFC_IPV4));
  EXPECT_TRUE(looks_like_stun(request));
  EXPECT_FALSE(looks_like_stun(Bytes(request.begin(), request.begin() + 19)));
  // The first byte 0x41 sets one of the two top bits, which are zero in every STUN message. The
  // case after it damages the second cookie byte instead, and the one before it cuts the header to
  // 19 bytes.
  EXPECT_FALSE(looks_like_stun(with_byte(RFC_IPV4, 0, 0x41)));
  EXPECT_FALSE(looks_like_stun(with_byte(RFC_IPV4, 5, 0)));
}

TEST(ProbePacket, EncodesAndParsesOnlyTheExactForm) {
  ProbePacket probe{'R', {}};
  for (std::uint8_t i = 0; i < 16; ++i) probe.room[i] = static_cast<std::uint8_t>(0xA0 + i);
  auto bytes = probe.encode();
  // Five fixed bytes, the last being the kind, and the 16 room bytes make a packet of exactly 21
  // bytes.
  Bytes want{0x00, 'Q', 'V', 'P', 'R'};
  for (std::uint8_t i = 0; i < 16; ++i) want.push_back(static_cast<std::uint8_t>(0xA0 + i));
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), want);
  auto parsed = ProbePacket::parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, 'R');
  EXPECT_EQ(parsed->room, probe.room);

  Bytes longer = want;
  longer.push_back(0);
  // One byte too many, one too few, a wrong first byte and a wrong last letter of the tag: each
  // alone must make parse fail.
  for (const Bytes& bad : {longer, Bytes(want.begin(), want.end() - 1), with_byte(want, 0, 0x01),
                           with_byte(want, 3, 'Q')}) {
    EXPECT_FALSE(ProbePacket::parse(bad));
  }
}

}  // namespace
}  // namespace quorvant::p2p
