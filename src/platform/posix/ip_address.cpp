/*
 * Converts socket addresses between text, SockAddr values and the kernel's sockaddr structures,
 * and looks up host names. SockAddr::parse splits off the port and scope and leaves the host to
 * IpAddress::parse; to_string writes that form back, without the flow label. Address bytes stay in
 * network order throughout, an IPv4 address taking the first four, while port and flow label are
 * kept in host order and swapped in to_raw and from_raw.
 */
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

#include "platform/posix/raw_address.h"

namespace quorvant::platform {
namespace {

std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t max) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit value, so the comparison
  // with max sees the true number. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) { return {IpFamily::v6, bytes}; }

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string owned(text);
  IpAddress ip;
  if (inet_pton(AF_INET, owned.c_str(), ip.bytes.data()) == 1) return ip;
  ip.family = IpFamily::v6;
  if (inet_pton(AF_INET6, owned.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

bool IpAddress::is_v4_mapped() const {
  // The prefix of ::ffff:a.b.c.d; the IPv4 address is in the last four bytes.
  static constexpr std::uint8_t PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return family == IpFamily::v6 && std::memcmp(bytes.data(), PREFIX, sizeof PREFIX) == 0;
}

std::string IpAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_v4() ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

std::string SockAddr::to_string() const {
  std::string out;
  if (ip.is_v4()) {
    out = ip.to_string();
  } else {
    out.append("[").append(ip.to_string());
    // The scope is written as a number, the one form parse accepts after "%".
    if (scope != 0) out.append("%").append(std::to_string(scope));
    out.append("]");
  }
  return out.append(":").append(std::to_string(port));
}

std::optional<SockAddr> SockAddr::parse(std::string_view text) {
  // The last colon is the one before the port, since an IPv6 host has colons of its own:
  // "[fe80::1%2]:443" gives host "[fe80::1%2]" and port 443, then scope 2 and address fe80::1.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_decimal(text.substr(colon + 1), 65535);
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  SockAddr out;
  out.port = static_cast<std::uint16_t>(*port);
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
    if (size_t percent = host.find('%'); percent != std::string_view::npos) {
      // An interface name such as "%eth0" is refused here, as is an empty scope.
      auto scope = parse_decimal(host.substr(percent + 1), 0xFFFFFFFF);
      if (!scope) return std::nullopt;
      out.scope = *scope;
      host = host.substr(0, percent);
    }
    auto ip = IpAddress::parse(host);
    if (!ip || ip->is_v4()) return std::nullopt;
    out.ip = *ip;
    return out;
  }
  auto ip = IpAddress::parse(host);
  if (!ip || !ip->is_v4()) return std::nullopt;  // IPv6 needs its brackets
  out.ip = *ip;
  return out;
}

SockAddr canonical_address(const SockAddr& address) {
  if (!address.ip.is_v4_mapped()) return address;
  const auto& b = address.ip.bytes;
  return {IpAddress::v4(b[12], b[13], b[14], b[15]), address.port, 0, 0};
}

// The reverse of canonical_address for IPv4; an address that is already IPv6 comes back unchanged.
SockAddr v4_mapped(const SockAddr& address) {
  if (!address.ip.is_v4()) return address;
  std::array<std::uint8_t, 16> bytes{};
  bytes[10] = bytes[11] = 0xff;
  std::memcpy(&bytes[12], address.ip.bytes.data(), 4);
  return {IpAddress::v6(bytes), address.port, 0, 0};
}

IoResult<std::vector<SockAddr>> resolve_host(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  // These codes are not errno values, so their text comes from gai_strerror.
  if (rc != 0) return std::unexpected(IoError::of(IoErrorKind::system, gai_strerror(rc)));
  std::vector<SockAddr> out;
  for (addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    // Copied into a full sockaddr_storage because from_raw takes that type, while the entry holds
    // just the bytes of its own family.
    sockaddr_storage storage{};
    std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
    out.push_back(posix::from_raw(storage));
  }
  freeaddrinfo(list);
  return out;
}

namespace posix {

RawSockAddr to_raw(const SockAddr& address) {
  // The length must match the family, since the storage is larger than either structure.
  RawSockAddr raw;
  if (address.ip.is_v4()) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&raw.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    std::memcpy(&v4->sin_addr, address.ip.bytes.data(), 4);
    raw.length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&raw.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    v6->sin6_flowinfo = htonl(address.flow_label);
    v6->sin6_scope_id = address.scope;
    std::memcpy(&v6->sin6_addr, address.ip.bytes.data(), 16);
    raw.length = sizeof(sockaddr_in6);
  }
  return raw;
}

SockAddr from_raw(const sockaddr_storage& storage) {
  // A family other than these two leaves the default address, with no error reported.
  SockAddr out;
  if (storage.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    std::memcpy(out.ip.bytes.data(), &v4->sin_addr, 4);
    out.port = ntohs(v4->sin_port);
  } else if (storage.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    out.ip.family = IpFamily::v6;
    std::memcpy(out.ip.bytes.data(), &v6->sin6_addr, 16);
    out.port = ntohs(v6->sin6_port);
    out.flow_label = ntohl(v6->sin6_flowinfo);
    out.scope = v6->sin6_scope_id;
  }
  return out;
}

}  // namespace posix
}  // namespace quorvant::platform
