#include "p2p/dht_node.h"

#include "p2p/nat_probe.h"

namespace quorvant::p2p {
namespace {

// A test swarm sits on loopback or on an address of another namespace of a test network: the
// node listens on the address it reaches the first bootstrap node from. It is named, since
// libtorrent runs no DHT on the loopback and link-local sockets a wildcard splits into.
std::string test_network_interface(const std::vector<std::string>& bootstrap) {
  auto node = bootstrap.empty() ? std::nullopt : SockAddr::parse(bootstrap.front());
  auto local = node && node->ip.is_v4() ? source_address_to(*node) : std::nullopt;
  return (local ? local->to_string() : std::string("127.0.0.1")) + ":0";
}

}  // namespace

DhtNodeOptions dht_node_options(const NetSettings& settings) {
  DhtNodeOptions options;
  options.bootstrap_nodes = settings.dht_bootstrap;
  options.test_network = settings.dht_test_network;
  if (options.test_network) options.listen_interfaces = {test_network_interface(settings.dht_bootstrap)};
  return options;
}

}  // namespace quorvant::p2p
