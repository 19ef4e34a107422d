// The status record of maintenance mode that the owner's page shows, and its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"
#include "remote/peer_info.h"
#include "remote/service_log.h"

namespace quorvant::remote {

// A copy of the internet mode's status, taken under its lock.
struct InternetInfo {
  std::string state;
  std::string reach;
  std::string nat;
  bool ipv6 = false;
  bool upnp = false;
  bool dht = false;
  bool relay = false;
  std::optional<std::string> error;
};

struct HostSessionView {
  PeerInfo peer;
  std::string since;           // "%H:%M:%S"
  std::uint64_t idle_left = 0; // whole seconds, never negative
};

struct HostInfo {
  bool enabled = false;
  std::uint16_t port = 0;
  std::string code;  // grouped "XXXX-XXXX-XXXX-XXXX"; empty when off
  std::vector<std::string> addresses;
  std::optional<HostSessionView> session;
  std::optional<std::string> firewall;
  std::optional<InternetInfo> internet;
  std::vector<ServiceLogEntry> log;  // newest first, at most 100
};

// {"enabled", "port", "code", "addresses", "session", "firewall", "internet", "log"} in that
// order; absent session, firewall, internet and error are null.
Json write_host_info(const HostInfo& info);

inline constexpr size_t HOST_INFO_LOG_ENTRIES = 100;

// The status now: under the host lock, the newest log entries, then (while the mode is on) the
// session with its idle countdown, a copy of the internet status, the code in groups of four
// joined by "-", the LAN address, the firewall note and the port. Never fails; waits while a
// start or stop holds the host lock. Thread-safe.
HostInfo host_info_snapshot();

// The local address other PCs of the network reach this one by: the source address the system
// picks for 10.255.255.255:9 (else 192.168.255.255:9), by an unsent UDP connect, when it is a
// local-network address outside 127/8; nothing otherwise.
std::optional<std::string> lan_address();

// `code` cut into pieces of four from the start (the last may be shorter), joined by "-".
std::string group_code(std::string_view code);

}  // namespace quorvant::remote
