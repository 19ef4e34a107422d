// What a PC learns about its own reachability before it publishes itself: candidate addresses
// of its shared UDP port (local IPv4, global IPv6, STUN-mapped, UPnP external), the NAT class
// and the expected way in. nat_probe blocks its (ordinary) caller; everything is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>  // before Asio's awaitable.hpp, which uses std::exchange without it
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "p2p/net_settings.h"
#include "p2p/sock.h"
#include "p2p/upnp.h"

namespace quorvant::p2p {

using platform::IpAddress;
using platform::IpFamily;

enum class NatClass { none, easy, hard, udp_blocked, unknown };
enum class ReachKind { direct, punch, relay, blocked };

std::string_view nat_class_text(NatClass nat);    // "none", "easy", "hard", "udp_blocked", "unknown"
std::string_view reach_kind_text(ReachKind reach);  // "direct", "punch", "relay", "blocked"

// How long a probe searches for the UPnP gateway.
inline constexpr std::chrono::milliseconds GATEWAY_SEARCH{3000};

struct StunAnswer {
  IpAddress server;  // the server that answered
  SockAddr mapped;   // what it saw of this PC
};

struct NatProbeResult {
  std::vector<SockAddr> candidates;  // in order of discovery, without duplicates
  std::optional<SockAddr> mapped;    // of the first STUN answer
  NatClass nat = NatClass::udp_blocked;
  bool ipv6 = false;  // a global IPv6 candidate was added
  std::optional<UpnpMapping> upnp;
};

// Timing of one STUN transaction; the defaults are the protocol's (4 sends 500 ms apart).
struct StunTimings {
  std::chrono::milliseconds interval{500};
  int sends = 4;
};

// The address this PC would use toward the internet: an unsent UDP connect to the resolver
// target of `settings` for `family`. None when binding, connecting or reading fails.
std::optional<IpAddress> local_address(IpFamily family, const NetSettings& settings = net_settings());
// The address this PC would send from to `target`, found the same way. Thread-safe.
std::optional<IpAddress> source_address_to(const SockAddr& target);

// One Binding exchange over the shared socket; a late answer to an earlier send counts. Runs
// on the network runtime; ends after `sends` waits at the latest, removing its entry.
boost::asio::awaitable<std::optional<SockAddr>> stun_transaction(SockHandle sock, SockAddr server,
                                                                 StunTimings timings = {});

// The NAT class from the local IPv4 address and the answers in server order.
NatClass classify_nat(const std::optional<IpAddress>& local, std::span<const StunAnswer> answers);

// UPnP or IPv6 or no NAT: direct; easy: punch; udp_blocked: blocked; otherwise relay.
ReachKind reach_kind(NatClass nat, bool upnp, bool ipv6);

// 10/8, 127/8, 172.16/12, 192.168/16, 169.254/16 and 100.64/10; false for the rest (0.0.0.0 too).
bool is_non_public_ipv4(const IpAddress& ip);

// The socket's local port; 0 when it cannot be read.
std::uint16_t socket_port(const Sock& sock);

// Candidates, NAT class and (with `upnp`) a port mapping. `local_test`: [127.0.0.1:port] at
// once, nothing sent. Never fails; must not run on a network runtime worker (aborts).
NatProbeResult nat_probe(const SockHandle& sock, bool local_test, bool upnp, const NetSettings& settings = net_settings(),
                         StunTimings timings = {});

}  // namespace quorvant::p2p
