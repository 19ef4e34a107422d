// A scriptable STUN server for the tests, on its own thread: it answers Binding Requests from
// the n-th one on, never, late, or with a chosen mapped address.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"

namespace quorvant::testing {

struct StunScript {
  int answer_from = 1;                             // the first request that is answered (0: none)
  std::chrono::milliseconds delay{0};              // each answer leaves this long after its request
  std::optional<platform::SockAddr> mapped{};      // reported instead of the request's source
};

// A Binding Success Response to the request whose 12-byte id is at `id`, with an IPv4 `mapped`
// as XOR-MAPPED-ADDRESS.
std::vector<std::uint8_t> stun_success_response(const std::uint8_t* id, const platform::SockAddr& mapped);

class StunResponder {
 public:
  // Binds `address` (port 0: any); aborts the test program when it cannot.
  StunResponder(const platform::SockAddr& address, StunScript script);
  ~StunResponder();

  platform::SockAddr address() const { return address_; }
  int requests() const { return requests_.load(); }
  // Reports `mapped` from now on, as a NAT whose mapping changed would.
  void set_mapped(const platform::SockAddr& mapped);

 private:
  void run(std::stop_token stop);

  platform::UdpSocket socket_;
  platform::SockAddr address_;
  mutable std::mutex script_lock_;
  StunScript script_;
  std::atomic<int> requests_{0};
  std::jthread thread_;
};

}  // namespace quorvant::testing
