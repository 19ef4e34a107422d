// IP addresses and socket addresses in binary form, as the system holds them: the value the
// peer transport compares, logs and sends to. Pure values; every function is thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.h"

namespace quorvant::platform {

enum class IpFamily { v4, v6 };

struct IpAddress {
  IpFamily family = IpFamily::v4;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4; the rest stay 0

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
  // Numeric text only ("192.0.2.1", "2001:db8::1"); nullopt for anything else.
  static std::optional<IpAddress> parse(std::string_view text);

  bool is_v4() const { return family == IpFamily::v4; }
  // ::ffff:a.b.c.d
  bool is_v4_mapped() const;
  // IPv4 dotted, IPv6 in its RFC 5952 form (no brackets).
  std::string to_string() const;
  bool operator==(const IpAddress&) const = default;
  auto operator<=>(const IpAddress&) const = default;  // any fixed order, for sets and maps
};

// Equal when family, address and port are; for IPv6 also flow label and scope (both stay 0 for
// IPv4, so the defaulted comparison is that rule).
struct SockAddr {
  IpAddress ip;
  std::uint16_t port = 0;
  std::uint32_t flow_label = 0;  // IPv6 only
  std::uint32_t scope = 0;       // IPv6 only

  // "192.0.2.1:47615"; "[2001:db8::1]:47615"; "[fe80::1%2]:47615" when the scope is not 0.
  std::string to_string() const;
  // The form to_string writes (a numeric scope only); nullopt for a missing port, bad brackets,
  // a name instead of an address, or a port above 65535.
  static std::optional<SockAddr> parse(std::string_view text);
  bool operator==(const SockAddr&) const = default;
  auto operator<=>(const SockAddr&) const = default;
};

// ::ffff:a.b.c.d:port becomes a.b.c.d:port; every other address is returned unchanged.
SockAddr canonical_address(const SockAddr& address);

// ::ffff:a.b.c.d with the port of an IPv4 `address`, flow label and scope 0; an IPv6 one unchanged.
SockAddr v4_mapped(const SockAddr& address);

// The addresses the system resolver gives for `host` (a name or numeric text) and `port`, in
// its order. Error: the resolver's text. Blocks while the resolver works.
IoResult<std::vector<SockAddr>> resolve_host(const std::string& host, std::uint16_t port);

}  // namespace quorvant::platform
