/*
 * Builds and reads the two small datagram formats that share the socket with QUIC.
 * Sock::on_datagram tries ProbePacket::parse first and looks_like_stun next; Sock::on_stun then
 * hands the datagram and its id to parse_stun_response. That walks the attributes, and
 * read_address decodes an address and decides whether the walk goes on. Nothing is kept between
 * calls.
 */
#include "p2p/stun_codec.h"

#include <algorithm>

namespace quorvant::p2p {
namespace {

constexpr std::uint16_t BINDING_SUCCESS = 0x0101;
constexpr std::uint16_t MAPPED_ADDRESS = 0x0001;
constexpr std::uint16_t XOR_MAPPED_ADDRESS = 0x0020;
constexpr std::array<std::uint8_t, 4> COOKIE{0x21, 0x12, 0xA4, 0x42};
constexpr std::array<std::uint8_t, 4> PROBE_MAGIC{0x00, 'Q', 'V', 'P'};

// Big-endian; the caller must make sure that at + 1 lies inside `d`, as nothing is checked here.
std::uint16_t u16(std::span<const std::uint8_t> d, size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

enum class Verdict { skip, remember, take, invalid };

// One address attribute's value (`length` >= 8 bytes at `at`).
Verdict read_address(std::span<const std::uint8_t> d, size_t at, size_t length, bool xored, const StunId& id,
                     SockAddr& out) {
  std::uint8_t family = d[at + 1];
  std::uint16_t port = u16(d, at + 2);
  // The mask is the top half of the cookie: port 3478 (0x0D96) travels as 0x2C84.
  if (xored) port ^= 0x2112;
  if (family == 1) {
    out = {};
    for (size_t i = 0; i < 4; ++i) out.ip.bytes[i] = d[at + 4 + i] ^ (xored ? COOKIE[i] : 0);
  } else if (family == 2) {
    if (length < 20) return Verdict::invalid;
    out = {};
    out.ip.family = platform::IpFamily::v6;
    for (size_t i = 0; i < 16; ++i) {
      std::uint8_t mask = i < 4 ? COOKIE[i] : id[i - 4];
      out.ip.bytes[i] = d[at + 4 + i] ^ (xored ? mask : 0);
    }
  } else {
    return Verdict::invalid;
  }
  out.port = port;
  return xored ? Verdict::take : Verdict::remember;
}

}  // namespace

std::array<std::uint8_t, 20> stun_binding_request(const StunId& id) {
  std::array<std::uint8_t, 20> out{0x00, 0x01, 0x00, 0x00};
  std::copy(COOKIE.begin(), COOKIE.end(), out.begin() + 4);
  std::copy(id.begin(), id.end(), out.begin() + 8);
  return out;
}

bool looks_like_stun(std::span<const std::uint8_t> d) {
  return d.size() >= 20 && d[0] < 0x40 && std::equal(COOKIE.begin(), COOKIE.end(), d.begin() + 4);
}

std::optional<SockAddr> parse_stun_response(std::span<const std::uint8_t> d, const StunId& id) {
  if (d.size() < 20 || u16(d, 0) != BINDING_SUCCESS || !std::equal(COOKIE.begin(), COOKIE.end(), d.begin() + 4) ||
      !std::equal(id.begin(), id.end(), d.begin() + 8))
    return std::nullopt;
  // The length field leaves out the 20-byte header; a value larger than the datagram is cut to
  // what arrived.
  size_t end = std::min<size_t>(d.size(), 20 + size_t{u16(d, 2)});
  if (end < 24) return std::nullopt;
  std::optional<SockAddr> mapped;
  for (size_t at = 20; at + 4 <= end;) {
    std::uint16_t type = u16(d, at);
    size_t length = u16(d, at + 2);
    // Together with the minimum length of 8 below, this keeps the reads of read_address inside
    // `d`.
    if (at + 4 + length > d.size()) return std::nullopt;
    if ((type == MAPPED_ADDRESS || type == XOR_MAPPED_ADDRESS) && length >= 8) {
      SockAddr address;
      switch (read_address(d, at + 4, length, type == XOR_MAPPED_ADDRESS, id, address)) {
        case Verdict::invalid: return std::nullopt;
        case Verdict::take: return address;
        case Verdict::remember: mapped = address; break;
        case Verdict::skip: break;
      }
    }
    // Values are padded to four bytes: length 5 moves on by 4 + 8 = 12, and even length 0 by 4, so
    // the loop ends.
    at += 4 + (length + 3) / 4 * 4;
  }
  return mapped;
}

std::array<std::uint8_t, ProbePacket::SIZE> ProbePacket::encode() const {
  std::array<std::uint8_t, SIZE> out{};
  std::copy(PROBE_MAGIC.begin(), PROBE_MAGIC.end(), out.begin());
  out[4] = kind;
  std::copy(room.begin(), room.end(), out.begin() + 5);
  return out;
}

std::optional<ProbePacket> ProbePacket::parse(std::span<const std::uint8_t> d) {
  // The size test comes first, so the reads below stay in range and the 16 bytes after the kind
  // fill `room` exactly.
  if (d.size() != SIZE || !std::equal(PROBE_MAGIC.begin(), PROBE_MAGIC.end(), d.begin())) return std::nullopt;
  ProbePacket packet;
  packet.kind = d[4];
  std::copy(d.begin() + 5, d.end(), packet.room.begin());
  return packet;
}

}  // namespace quorvant::p2p
