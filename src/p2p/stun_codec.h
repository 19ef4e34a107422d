// The bytes of STUN Binding (RFC 5389, no attributes sent) and of the program's own 21-byte
// probe datagram. Pure functions, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/ip_address.h"

namespace quorvant::p2p {

using platform::SockAddr;
using StunId = std::array<std::uint8_t, 12>;
using RoomId = std::array<std::uint8_t, 16>;

inline constexpr std::uint32_t STUN_MAGIC_COOKIE = 0x2112A442;

// Type 0x0001, length 0, the magic cookie, `id`.
std::array<std::uint8_t, 20> stun_binding_request(const StunId& id);

// At least 20 bytes, first byte below 0x40 and the magic cookie at bytes 4..7: what the
// receive path treats as a STUN response.
bool looks_like_stun(std::span<const std::uint8_t> datagram);

// The mapped address of a Binding Success Response carrying `id`: XOR-MAPPED-ADDRESS wherever
// it stands, else the last MAPPED-ADDRESS; none for anything malformed (family other than 1 or
// 2, IPv6 shorter than 20, an attribute past the datagram, fewer than 24 bytes up to the end
// the message length gives, wrong type, cookie or id). Not made canonical.
std::optional<SockAddr> parse_stun_response(std::span<const std::uint8_t> datagram, const StunId& id);

enum class ProbeKind : std::uint8_t { punch = 'P', answer = 'A', relay_registration = 'R' };

// 0x00, "QVP", the kind byte, the room id.
struct ProbePacket {
  std::uint8_t kind = 'P';  // any byte may arrive; the program sends only the three kinds
  RoomId room{};

  static constexpr size_t SIZE = 21;
  std::array<std::uint8_t, SIZE> encode() const;
  // A 21-byte datagram with the leading zero and the magic; nullopt for anything else.
  static std::optional<ProbePacket> parse(std::span<const std::uint8_t> datagram);
};

}  // namespace quorvant::p2p
