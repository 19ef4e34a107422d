/*
 * Runs the swarm script as a child process and speaks with it over pipes, one line each way. start
 * spawns it and keeps the addresses from its READY line; ask then writes a command and reads the
 * next line as its answer, so calls must not overlap; the destructor kills the process tree and
 * waits for it.
 */
#include "dht_swarm.h"

#include <chrono>
#include <sstream>

namespace quorvant::p2p::testing {

std::expected<DhtSwarm, std::string> DhtSwarm::start(int nodes, std::uint16_t first_port, const std::string& ip,
                                                     const std::string& netns) {
  platform::ChildCommand command;
  command.program = "/usr/bin/python3";
  command.command_line = "python3 " + std::string(P2P_PEERS_DIR) + "/dht_swarm.py " + std::to_string(nodes) + " " +
                         std::to_string(first_port) + " " + ip;
  if (!netns.empty()) {
    command.program = "/usr/sbin/ip";
    command.command_line = "ip netns exec " + netns + " /usr/bin/" + command.command_line;
  }
  command.options.in = platform::Stdio::pipe;
  command.options.out = platform::Stdio::pipe;
  command.options.err = platform::Stdio::inherit;
  auto process = platform::spawn(command);
  if (!process) return std::unexpected(process.error());
  DhtSwarm swarm;
  swarm.process_ = std::make_unique<platform::Process>(std::move(*process));
  swarm.reader_ = std::make_unique<platform::LineReader>(swarm.process_->stdout_pipe());
  auto line = swarm.reader_->next(std::chrono::seconds(90));
  // On this return the destructor of `swarm` ends the child that was already spawned.
  if (!line || !line->starts_with("READY ")) return std::unexpected("swarm did not start: " + line.value_or(""));
  std::istringstream words(line->substr(6));
  for (std::string word; words >> word;) swarm.addresses_.push_back(word);
  return swarm;
}

DhtSwarm::~DhtSwarm() {
  // Null after a move, so that the emptied object leaves the child to its new owner.
  if (!process_) return;
  process_->kill_tree();
  process_->wait();
}

std::string DhtSwarm::ask(const std::string& command) {
  if (!process_->stdin_pipe().write(command + "\n")) return "";
  // Each command of the script ends within its own 60 s limits.
  return reader_->next(std::chrono::seconds(150)).value_or("");
}

}  // namespace quorvant::p2p::testing
