/*
 * Classifies a peer's address and turns "host:port" settings into addresses. Relay text is
 * trimmed, split at its port, resolved by the system and filtered by address family. Failure at
 * one of these steps becomes nullopt, so the caller sees a single kind of absence.
 */
#include "p2p/path_kind.h"

#include <array>
#include <charconv>

namespace quorvant::p2p {
namespace {

bool is_local_v4(const std::uint8_t* b) {
  // The mask keeps the top four bits of the second byte: 172.31 gives 16 and matches, 172.32 gives
  // 32 and does not.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) || b[0] == 127 ||
         (b[0] == 169 && b[1] == 254);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

}  // namespace

std::string_view path_kind_text(PathKind kind) {
  switch (kind) {
    case PathKind::relay: return "relay";
    case PathKind::lan: return "lan";
    case PathKind::direct: return "direct";
  }
  // Reached only by a value outside the enumerators.
  return "direct";
}

bool is_local_address(const IpAddress& ip) {
  const auto& b = ip.bytes;
  if (ip.is_v4()) return is_local_v4(b.data());
  if (ip.is_v4_mapped()) return is_local_v4(b.data() + 12);
  static constexpr std::array<std::uint8_t, 16> LOOPBACK{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // The masks drop the bits behind each prefix: 0xfd & 0xfe is 0xfc, so fd00:: matches /7; 0xbf &
  // 0xc0 is 0x80, so febf:: still matches /10, while fec0:: does not.
  return b == LOOPBACK || (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

PathKind path_kind(const SockAddr& remote, const std::optional<SockAddr>& relay) {
  // Tested first, so that a relay on a local address is reported as relay and not as lan.
  if (relay && *relay == remote) return PathKind::relay;
  if (is_local_address(remote.ip)) return PathKind::lan;
  return PathKind::direct;
}

std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The number must fill the rest of the text: "80x" stops early, "-1" does not parse, and 65536
  // is out of range.
  if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535)
    return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair{std::string(host), static_cast<std::uint16_t>(port)};
}

std::optional<SockAddr> resolve_first(std::string_view text, platform::IpFamily family) {
  auto parts = split_host_port(text);
  if (!parts) return std::nullopt;
  auto answer = platform::resolve_host(parts->first, parts->second);
  if (!answer) return std::nullopt;
  for (const SockAddr& address : *answer) {
    if (address.ip.family == family) return address;
  }
  return std::nullopt;
}

std::optional<SockAddr> resolve_first_ipv4(std::string_view text) { return resolve_first(text, platform::IpFamily::v4); }

std::optional<SockAddr> resolve_relay(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Without the trim, a trailing blank as in "host:443 " would fail the port check of the split.
  std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return resolve_first_ipv4(trimmed);
}

}  // namespace quorvant::p2p
