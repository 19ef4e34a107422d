// The DHT swarm of tests/p2p/peers/dht_swarm.py (Debian's python3-libtorrent), started on loopback
// inside the test's lo-only namespace (or on an address of a named namespace of the NAT test
// network) and driven one command line at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "support/net_peers.h"

namespace quorvant::testing {

class DhtSwarm {
 public:
  // Starts `nodes` nodes on `ip` (the first on `first_port` when not 0; `ip` written "a.b.c.d+"
  // puts each node on its own address from a.b.c.d up), in the named network namespace `netns`
  // when not empty, and waits until they have settled.
  static std::expected<DhtSwarm, std::string> start(int nodes, std::uint16_t first_port = 0,
                                                    const std::string& ip = "127.0.0.1", const std::string& netns = "");
  DhtSwarm(DhtSwarm&&) = default;

  // "ip:port" of every node.
  const std::vector<std::string>& addresses() const { return addresses_; }
  // Sends one command line of the script and returns its answer line ("" when the script ended).
  std::string ask(const std::string& command);

 private:
  explicit DhtSwarm(NetnsProgram program) : program_(std::move(program)) {}
  NetnsProgram program_;
  std::vector<std::string> addresses_;
};

// Starts a swarm as DhtSwarm::start does into `swarm`; a failure is a fatal failure of the test, so
// a caller with more to do wraps the call in ASSERT_NO_FATAL_FAILURE.
void start_swarm(std::optional<DhtSwarm>& swarm, int nodes = 8, std::uint16_t first_port = 0,
                 const std::string& ip = "127.0.0.1", const std::string& netns = "");

}  // namespace quorvant::testing
