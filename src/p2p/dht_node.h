// A BitTorrent DHT node of our own on libtorrent (one session with only the DHT running: no
// torrents, no LSD, UPnP or NAT-PMP), with an alert-pump thread that hands results to blocking
// callers. Used by the process-wide node of the rendezvous records and by the reachability
// probe, which makes short-lived nodes of its own. All members are thread-safe; every blocking
// wait is bounded (DHT_WAIT_LIMIT), so a lost alert cannot hang a caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "p2p/dht_handle.h"
#include "p2p/net_settings.h"

namespace quorvant::p2p {

inline constexpr std::chrono::seconds DHT_WAIT_LIMIT{60};

// The put failure: libtorrent gives no reason beyond the count of nodes that stored the item.
inline constexpr const char* DHT_PUT_FAILED = "ни один узел DHT не сохранил запись";

struct DhtNodeOptions {
  // libtorrent listen interfaces ("ip:port"); port 0 lets the system choose.
  std::vector<std::string> listen_interfaces{"0.0.0.0:0", "[::]:0"};
  // "host:port" entries; libtorrent's built-in bootstrap node is never used.
  std::vector<std::string> bootstrap_nodes;
  // Lifts the address rules that refuse a swarm on one loopback address (routing and search IP
  // restrictions, the dark-internet filter, node-id enforcement).
  bool test_network = false;
};

// The options of `settings`: its bootstrap nodes and test-network flag; the wildcard interfaces,
// or with the test network the IPv4 address this PC sends from to the first bootstrap node, and
// 127.0.0.1 when that is no IPv4 address (libtorrent splits a wildcard into one socket per local
// address and runs no DHT on a loopback or link-local one).
DhtNodeOptions dht_node_options(const NetSettings& settings);

// The session settings as libtorrent holds them, for checks.
struct DhtNodeSettings {
  bool dht = false;
  bool lsd = false;
  bool upnp = false;
  bool natpmp = false;
  bool restrict_routing_ips = true;
  bool restrict_search_ips = true;
  std::string listen_interfaces;   // comma-separated
  std::string bootstrap_nodes;     // comma-separated
};

// The node. Its libtorrent implementation lives in a module of its own (dht/), which the program
// loads when the first node is made; test programs link it directly.
class DhtNode : public DhtHandleBase {
 public:
  // Starts the session and its alert pump. Error: "DHT: " and the system's text (no socket), or
  // why the module could not be loaded.
  static std::expected<std::shared_ptr<DhtNode>, std::string> create(const DhtNodeOptions& options);
  // An implementation ends the node as shutdown() does.
  ~DhtNode() override = default;

  // Waits for libtorrent's bootstrap alert (it comes whether or not bootstrap worked), then up to
  // `settle` for a node in the routing table; true when one is there. Bounded by DHT_WAIT_LIMIT
  // for the alert.
  virtual bool bootstrap(std::chrono::milliseconds settle = std::chrono::seconds(10)) = 0;
  // Nodes in the routing table now (0 when the stats do not come within the limit).
  virtual int routing_table_size() = 0;
  // The UDP port the system chose (0 once shut down).
  virtual std::uint16_t udp_port() const = 0;
  virtual DhtNodeSettings settings() const = 0;

  // Stops the pump and the session; later calls fail at once (put) or find nothing (get).
  // Idempotent; waiting callers are released.
  virtual void shutdown() = 0;
};

}  // namespace quorvant::p2p
