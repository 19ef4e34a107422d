// What kind of path a peer connection took, the local-network test it rests on, and the
// optional relay's address. Pure functions, thread-safe; resolve_relay blocks on the resolver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ip_address.h"

namespace quorvant::p2p {

using platform::IpAddress;
using platform::SockAddr;

enum class PathKind { relay, lan, direct };

// "relay", "lan", "direct".
std::string_view path_kind_text(PathKind kind);

// IPv4 10/8, 172.16/12, 192.168/16, 127/8, 169.254/16; IPv6: an IPv4-mapped address by the
// IPv4 rules, else ::1, fc00::/7 and fe80::/10. False for everything else (::, ::a.b.c.d).
bool is_local_address(const IpAddress& ip);

// `remote` equal to `relay` (family, address, port; for IPv6 also flow label and scope) gives
// relay; else a local address gives lan; else direct.
PathKind path_kind(const SockAddr& remote, const std::optional<SockAddr>& relay);

// "host:port" (trimmed; the host a name or an address, IPv6 in brackets) resolved by the system
// resolver to its first IPv4 address. None for no text, blank text, a missing port, a failed
// resolution or an answer without IPv4. Never an error.
std::optional<SockAddr> resolve_relay(const std::optional<std::string>& text);

// Splits "host:port" at its last colon, taking brackets off an IPv6 host; nullopt without a
// valid port. Shared by every setting of that form.
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text);

// The first address of `family` that `text` ("host:port") resolves to; nullopt for any failure.
std::optional<SockAddr> resolve_first(std::string_view text, platform::IpFamily family);
std::optional<SockAddr> resolve_first_ipv4(std::string_view text);

}  // namespace quorvant::p2p
