// The DHT swarm of tests/p2p/peers/dht_swarm.py (Debian's python3-libtorrent), started on loopback
// inside the test's lo-only namespace (or on an address of a named namespace of the NAT test
// network) and driven one command line at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quorvant::p2p::testing {

class DhtSwarm {
 public:
  // Starts `nodes` nodes on `ip` (the first on `first_port` when not 0; `ip` written "a.b.c.d+"
  // puts each node on its own address from a.b.c.d up), in the named network namespace `netns`
  // when not empty, and waits until they have settled.
  static std::expected<DhtSwarm, std::string> start(int nodes, std::uint16_t first_port = 0,
                                                    const std::string& ip = "127.0.0.1", const std::string& netns = "");
  DhtSwarm(DhtSwarm&&) = default;
  ~DhtSwarm();

  // "ip:port" of every node.
  const std::vector<std::string>& addresses() const { return addresses_; }
  // Sends one command line of the script and returns its answer line ("" when the script ended).
  std::string ask(const std::string& command);

 private:
  DhtSwarm() = default;
  std::unique_ptr<platform::Process> process_;
  std::unique_ptr<platform::LineReader> reader_;
  std::vector<std::string> addresses_;
};

}  // namespace quorvant::p2p::testing
