#include "support/dht_swarm.h"

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace quorvant::testing {

std::expected<DhtSwarm, std::string> DhtSwarm::start(int nodes, std::uint16_t first_port, const std::string& ip,
                                                     const std::string& netns) {
  std::string args = "/usr/bin/python3 " + std::string(QUORVANT_TEST_PEERS_DIR) + "/dht_swarm.py " +
                     std::to_string(nodes) + " " + std::to_string(first_port) + " " + ip;
  // The script settles in two steps of a minute each and says FAILED when one runs out; this
  // limit only guards against a script that hangs.
  auto program = NetnsProgram::start(netns, args, "READY ", 3 * wait_limit());
  if (!program) return std::unexpected(program.error());
  DhtSwarm swarm(std::move(*program));
  std::istringstream words(swarm.program_.ready_line().substr(6));
  for (std::string word; words >> word;) swarm.addresses_.push_back(word);
  return swarm;
}

std::string DhtSwarm::ask(const std::string& command) {
  if (!program_.send_line(command)) return "";
  // Each command of the script ends within its own 60 s limits.
  return program_.next_line(std::chrono::seconds(150));
}

void start_swarm(std::optional<DhtSwarm>& swarm, int nodes, std::uint16_t first_port, const std::string& ip,
                 const std::string& netns) {
  auto started = DhtSwarm::start(nodes, first_port, ip, netns);
  ASSERT_TRUE(started) << started.error();
  swarm.emplace(std::move(*started));
}

}  // namespace quorvant::testing
