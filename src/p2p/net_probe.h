// The network reachability probe: four independent checks (IPv4 and IPv6 STUN, a UPnP test
// mapping, a DHT write and read-back), each on sockets or nodes of its own (never the shared
// port), run in parallel threads and condensed into a verdict. Everything blocks the caller;
// everything is thread-safe. Results are JSON objects; net_probe writes every key in byte order.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_fwd.h"
#include "p2p/dht_node.h"
#include "p2p/net_settings.h"
#include "p2p/upnp.h"
#include "platform/udp_socket.h"

namespace quorvant::p2p {


using platform::SockAddr;

// The blocking STUN client's schedule: send k waits until start + k × step.
struct StunQueryTimings {
  std::chrono::milliseconds step{500};
  int sends = 3;
};

struct StunQueryAnswer {
  SockAddr mapped;
  std::uint64_t rtt_ms;  // from the first send, so a late answer includes the earlier waits
};

// One Binding exchange on `socket` (bound, blocking) with `server`; datagrams from elsewhere and
// non-matching answers are ignored. Nothing on a send error or when no answer came.
std::optional<StunQueryAnswer> stun_query(platform::UdpSocket& socket, const SockAddr& server,
                                          StunQueryTimings timings = {});

// The check objects. Each answers its object and never throws on network failures.
Json probe_ipv4(const NetSettings& settings = net_settings(), StunQueryTimings timings = {});
Json probe_ipv6(const NetSettings& settings = net_settings(), StunQueryTimings timings = {});
Json probe_upnp(const NetSettings& settings = net_settings());
Json probe_dht(const NetSettings& settings = net_settings());

// A fresh DHT node, or why none could be started.
using DhtNodeMaker = std::function<std::expected<std::shared_ptr<DhtNode>, std::string>()>;
// The DHT check with nodes from `make_node` (called once for the writer, once for the reader).
Json probe_dht_with(const DhtNodeMaker& make_node);

// The refusal text of the test mapping for a gateway's answer or a failed request.
std::string upnp_refusal_text(const UpnpError& error);

// A JSON text, or null when absent.
Json opt_string_to_json(const std::optional<std::string>& text);

using ProbeCheck = std::function<Json()>;
struct ProbeChecks {
  ProbeCheck ipv4, ipv6, upnp, dht;
};

// The real checks with `settings`.
ProbeChecks net_probe_checks(const NetSettings& settings);

// Runs the four checks on threads of their own (started and joined in the order IPv4, IPv6,
// UPnP, DHT); a check that throws is replaced by {"error": "сбой проверки"}. The result with
// the verdict and elapsed_ms, keys sorted at every depth. Never fails.
Json run_net_probe(const ProbeChecks& checks);

// run_net_probe with the real checks and the settings of the data directory.
Json net_probe();

}  // namespace quorvant::p2p
