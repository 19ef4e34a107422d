// UPnP IGD port mappings through miniupnpc. Every call blocks the calling thread (the gateway
// search up to its time-out, then the gateway's HTTP answers). Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/ip_address.h"

namespace quorvant::p2p {

// A failed request: the gateway's UPnP error code (606, 718, ...), or 0 when the request itself
// failed (no answer, unreadable answer), with the text.
struct UpnpError {
  int code = 0;
  std::string text;
};

// The gateway as the IGD client found it: where its WANIPConnection service is controlled.
struct UpnpGateway {
  std::string control_url;
  std::string service_type;
};

template <class T>
using UpnpResult = std::expected<T, UpnpError>;

// With `root_url`, that device's description (no search); else an SSDP search bounded by
// `search_timeout`.
UpnpResult<UpnpGateway> upnp_find_gateway(const std::optional<std::string>& root_url,
                                          std::chrono::milliseconds search_timeout);
// UDP, external port = internal port.
UpnpResult<void> upnp_add_mapping(const UpnpGateway& gateway, const platform::SockAddr& internal,
                                  std::uint32_t lease_seconds, const std::string& description);
// The external address as the gateway writes it (an IPv6 answer arrives cut to 15 characters).
UpnpResult<std::string> upnp_external_address(const UpnpGateway& gateway);
UpnpResult<void> upnp_delete_mapping(const UpnpGateway& gateway, std::uint16_t port);

inline constexpr std::uint32_t UPNP_LEASE_SECONDS = 3600;
inline constexpr const char* UPNP_DESCRIPTION = "Quorvant";

// A mapping the host holds: UDP, its port on both sides, lease 3600 s, "Quorvant".
struct UpnpMapping {
  UpnpGateway gateway;
  platform::SockAddr internal;  // local IPv4 address and the shared socket's port

  // The same AddPortMapping again.
  UpnpResult<void> renew() const;
  // DeletePortMapping for UDP and the port.
  UpnpResult<void> remove() const;
};

}  // namespace quorvant::p2p
