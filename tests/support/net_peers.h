// The lo-only test frame as tests see it, and the outside peer programs network tests start in
// it: Debian's stund and coturn as STUN servers on loopback addresses, and programs in the named
// namespaces of the NAT test network.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ip_address.h"
#include "platform/process.h"

namespace quorvant::testing {

// The address of a text the test knows to be well-formed, such as "127.0.0.1:3478".
inline platform::SockAddr sock_addr(std::string_view text) { return *platform::SockAddr::parse(text); }
// The same for an address without a port, such as "192.0.2.1".
inline platform::IpAddress ip_address(std::string_view text) { return *platform::IpAddress::parse(text); }

// True inside tests/support/net-frame's namespaces (only `lo`, the test's hosts file).
bool in_net_frame();

// Skips the test with the reason when it runs outside the lo-only frame.
#define QUORVANT_REQUIRE_NET_FRAME()                                                                  \
  do {                                                                                               \
    if (!::quorvant::testing::in_net_frame()) {                                                      \
      GTEST_SKIP() << "needs the lo-only network namespace of tests/support/net-frame (unshare -rnm " \
                      "is not permitted here)";                                                      \
    }                                                                                                \
  } while (0)

// Runs tests/netns/nat-topology with `args` ("up none", "lan", "block", "down", ...); true when it
// succeeded, its error output printed otherwise.
bool nat_topology(const std::string& args);

enum class StunProgram { stund, coturn };

// One running peer program, killed (with anything it started) when the object goes.
class NetPeer {
 public:
  NetPeer(NetPeer&&) noexcept;
  NetPeer& operator=(NetPeer&&) = delete;
  ~NetPeer();

  // Starts the STUN server on `ip`:`port` and waits until it answers a Binding Request (sent
  // from the test's own namespace).
  // stund also takes `ip` with the last byte + 1 and `port` + 1 as its second address.
  // With `netns`, the program runs in that named network namespace.
  static std::expected<NetPeer, std::string> start_stun(StunProgram program, const std::string& ip,
                                                        std::uint16_t port, const std::string& netns = "");
  const platform::SockAddr& address() const { return address_; }

 private:
  NetPeer() = default;
  std::unique_ptr<platform::Process> process_;
  platform::SockAddr address_;
  std::string pid_file_;
};

// A program of the test in one namespace of the NAT test network (or, with no namespace named, in
// the test's own), killed (with anything it started) when the object goes.
class NetnsProgram {
 public:
  // Starts `args` (an absolute program path and its arguments) in `netns` and waits up to `wait`
  // for an output line starting with `ready`.
  static std::expected<NetnsProgram, std::string> start(const std::string& netns, const std::string& args,
                                                        const std::string& ready,
                                                        std::chrono::milliseconds wait = std::chrono::seconds(60));
  NetnsProgram(NetnsProgram&&) = default;
  ~NetnsProgram();
  // The line that said the program was ready.
  const std::string& ready_line() const { return ready_line_; }
  // The next line of its output, or "" when none came within `wait`.
  std::string next_line(std::chrono::milliseconds wait);
  // Writes `line` and a newline to its input; false when it has closed it.
  bool send_line(const std::string& line);

 private:
  NetnsProgram() = default;
  std::unique_ptr<platform::Process> process_;
  std::unique_ptr<platform::LineReader> reader_;
  std::string ready_line_;
};

// Starts tests/p2p/peers/relay.py on 198.51.100.1:3479 in the NAT test network's "public"
// namespace and keeps it in `peers`; a failure is a fatal failure of the test.
void start_public_relay(std::vector<NetnsProgram>& peers);

// Sends a hand-made 20-byte Binding Request to `server` every 100 ms until an answer arrives
// (its bytes) or `timeout` passes (nullopt). Checks only that some datagram came back.
std::optional<std::string> stun_binding_exchange(const platform::SockAddr& server, std::chrono::milliseconds timeout);

}  // namespace quorvant::testing
