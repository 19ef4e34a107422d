/*
 * Starts outside programs as child processes, directly or through "ip netns exec", and hands them
 * out once they have shown they are up. A NetPeer has to answer a STUN request over UDP, while a
 * NetnsProgram has to print an expected first line. Both own their process through a pointer that
 * a move empties, so the one object left holding it kills the process tree and waits for it. A
 * failed start takes the same path, since returning the error destroys the half-built object.
 */
#include "support/net_peers.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

namespace quorvant::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// An IPv4 address uses the first four of the stored bytes. An IPv6 one also passes on its scope,
// which link-local addresses need to name their interface.
udp::endpoint to_endpoint(const platform::SockAddr& address) {
  if (address.ip.is_v4()) {
    std::array<unsigned char, 4> b{};
    std::copy_n(address.ip.bytes.begin(), 4, b.begin());
    return {asio::ip::address_v4(b), address.port};
  }
  return {asio::ip::address_v6(address.ip.bytes, address.scope), address.port};
}

// stund's second address: the primary with its last byte plus one.
std::string next_address(const std::string& ip) {
  auto parsed = platform::IpAddress::parse(ip);
  if (!parsed || !parsed->is_v4()) return ip;
  parsed->bytes[3] = static_cast<std::uint8_t>(parsed->bytes[3] + 1);
  return parsed->to_string();
}

platform::ChildCommand stun_command(StunProgram program, const std::string& ip, std::uint16_t port,
                                    const std::string& pid_file) {
  platform::ChildCommand command;
  if (program == StunProgram::stund) {
    command.program = "/usr/sbin/stund";
    command.command_line = "stund -h " + ip + " -a " + next_address(ip) + " -p " + std::to_string(port) + " -o " +
                           std::to_string(port + 1);
  } else {
    command.program = "/usr/bin/turnserver";
    command.command_line = "turnserver -c " + std::string(QUORVANT_TEST_PEERS_DIR) + "/turnserver.conf -L " + ip +
                           " -p " + std::to_string(port) + " --pidfile " + pid_file;
  }
  return command;
}

}  // namespace

bool in_net_frame() {
  const char* frame = std::getenv("QUORVANT_NET_FRAME");
  return frame && std::string(frame) == "lo-only";
}

NetPeer::NetPeer(NetPeer&& other) noexcept
    : process_(std::move(other.process_)), address_(other.address_), pid_file_(std::move(other.pid_file_)) {}

NetPeer::~NetPeer() {
  // A moved-from peer has no process and must leave the pid file to the new owner.
  if (!process_) return;
  process_->kill_tree();
  process_->wait();
  std::error_code ignored;
  std::filesystem::remove(pid_file_, ignored);
}

std::expected<NetPeer, std::string> NetPeer::start_stun(StunProgram program, const std::string& ip,
                                                        std::uint16_t port, const std::string& netns) {
  auto parsed = platform::IpAddress::parse(ip);
  if (!parsed) return std::unexpected("not an address: " + ip);
  NetPeer peer;
  peer.address_ = {*parsed, port};
  // The test's process id and the port keep servers of parallel test runs from sharing a pid file.
  peer.pid_file_ = (std::filesystem::temp_directory_path() /
                    ("quorvant-turn-" + std::to_string(platform::current_pid()) + "-" + std::to_string(port) + ".pid"))
                       .string();
  platform::ChildCommand command = stun_command(program, ip, port, peer.pid_file_);
  if (!netns.empty()) {
    // Puts the full program path in place of the first word: "stund -h ..." becomes "ip netns exec
    // <netns> /usr/sbin/stund -h ...".
    command.command_line = "ip netns exec " + netns + " " + command.program + command.command_line.substr(
                                                                              command.command_line.find(' '));
    command.program = "/usr/sbin/ip";
  }
  auto child = platform::spawn(command);
  if (!child) return std::unexpected(child.error());
  peer.process_ = std::make_unique<platform::Process>(std::move(*child));
  // Spawning says nothing about the socket being open, so the exchange repeats its request until
  // the server answers or 20 seconds pass.
  if (!stun_binding_exchange(peer.address_, std::chrono::seconds(20)))
    return std::unexpected("the STUN server on " + peer.address_.to_string() + " never answered");
  return peer;
}

std::optional<std::string> stun_binding_exchange(const platform::SockAddr& server, std::chrono::milliseconds timeout) {
  asio::io_context io;
  udp::endpoint target = to_endpoint(server);
  udp::socket socket(io, target.protocol());
  std::array<std::uint8_t, 20> request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  std::random_device random;
  // The first 8 bytes are fixed and the other 12 random. They are drawn once, so each resend
  // carries the same request.
  for (size_t i = 8; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(random());
  std::array<char, 1500> answer{};
  std::optional<std::string> result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!result && std::chrono::steady_clock::now() < deadline) {
    boost::system::error_code ignored;
    // A failed send is ignored because the server may still be starting; the next round sends
    // again.
    socket.send_to(asio::buffer(request), target, 0, ignored);
    socket.async_receive(asio::buffer(answer), [&](boost::system::error_code ec, size_t n) {
      if (!ec) result.emplace(answer.data(), n);
    });
    // run_for leaves the io_context stopped once it runs out of work, and it would not run again
    // without a restart.
    io.restart();
    io.run_for(std::chrono::milliseconds(100));
    if (!result) {
      // The pending receive refers to `answer` and `result`, so it has to complete before the next
      // round or the return.
      socket.cancel();
      io.restart();
      io.run();  // lets the cancelled receive finish before the buffer is reused
    }
  }
  return result;
}

std::expected<NetnsProgram, std::string> NetnsProgram::start(const std::string& netns, const std::string& args,
                                                              const std::string& ready, std::chrono::milliseconds wait) {
  // The program is the first word of `args`, or the whole text when it has no space.
  platform::ChildCommand command{args.substr(0, args.find(' ')), args, {}};
  if (!netns.empty()) command = {"/usr/sbin/ip", "ip netns exec " + netns + " " + args, {}};
  command.options.in = platform::Stdio::pipe;
  command.options.out = platform::Stdio::pipe;
  command.options.err = platform::Stdio::inherit;
  auto process = platform::spawn(command);
  if (!process) return std::unexpected(process.error());
  NetnsProgram program;
  program.process_ = std::make_unique<platform::Process>(std::move(*process));
  program.reader_ = std::make_unique<platform::LineReader>(program.process_->stdout_pipe());
  // Only the first line is compared with `ready`. A program that prints something else first
  // counts as not started, and that line becomes the reason.
  program.ready_line_ = program.next_line(wait);
  if (program.ready_line_.starts_with(ready)) return program;
  std::string why = program.ready_line_;
  // No text and no timeout suggests that the output closed, so the exit code is awaited briefly to
  // tell a program that ended from one still running.
  if (why.empty() && !program.reader_->timed_out()) {
    auto code = program.process_->wait_for(std::chrono::seconds(5));
    why = code ? "it ended with code " + std::to_string(*code) + " before a line" : "it closed its output";
  }
  return std::unexpected(args + " did not start: " + why);
}

NetnsProgram::~NetnsProgram() {
  if (!process_) return;
  process_->kill_tree();
  process_->wait();
}

// An empty string can mean a timeout, closed output or a blank line.
std::string NetnsProgram::next_line(std::chrono::milliseconds wait) { return reader_->next(wait).value_or(""); }

void start_public_relay(std::vector<NetnsProgram>& peers) {
  auto relay = NetnsProgram::start(
      "public", std::string("/usr/bin/python3 ") + QUORVANT_TEST_PEERS_DIR + "/relay.py 198.51.100.1 3479", "READY");
  // ASSERT_TRUE returns from this function alone, so a caller that needs the relay must check for
  // a fatal failure itself.
  ASSERT_TRUE(relay) << relay.error();
  peers.push_back(std::move(*relay));
}

bool NetnsProgram::send_line(const std::string& line) {
  return static_cast<bool>(process_->stdin_pipe().write(line + "\n"));
}

bool nat_topology(const std::string& args) {
  platform::ChildCommand command{QUORVANT_NAT_TOPOLOGY, "nat-topology " + args, {}};
  command.options.err = platform::Stdio::pipe;
  auto run = platform::run_captured(command);
  if (run && run->exit_code != 0) std::cerr << "nat-topology " << args << ": " << run->err;
  return run && run->exit_code == 0;
}

}  // namespace quorvant::testing
