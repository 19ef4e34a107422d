// Where a helper connects from, as the owner's consent question shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

namespace quorvant::remote {

inline constexpr const char* LOCAL_PLACE = "Локальная сеть";

// The address in a peer text: "[v6]:port", "[v6]", a bare address, or "address:port" cut at its
// last ":". Nothing when none of these parses.
std::optional<platform::IpAddress> peer_address(std::string_view peer);

// The local-network ranges plus 100.64.0.0/10 (an IPv4-mapped address by the IPv4 rules).
bool is_local_place(const platform::IpAddress& ip);

// The helper's place: empty on the relay path or for an unreadable peer text; LOCAL_PLACE for a
// local address; otherwise one HTTPS GET of net_settings' geoBase + "/<address>?lang=ru&
// fields=success,city,country" (4 s in all, certificate verified; an empty or non-https base
// asks nothing) giving "city, country" of what is known, each cleaned and cut to 60 characters.
// Every failure gives an empty place. Blocks for up to 4 s; thread-safe.
std::string lookup_place(std::string_view peer, std::string_view path);

}  // namespace quorvant::remote
