// Peers that attack the host's QUIC accept path from chosen loopback addresses, shared by the
// tests and the benchmark of connecting under attack.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "p2p/quic_endpoint.h"
#include "platform/udp_socket.h"

namespace quorvant::p2p::fixture {

// A client endpoint whose socket is bound to the IPv4 loopback address `ip` (port chosen by the
// system), so that the host sees that source; null when the socket or endpoint cannot be made.
QuicEndpointHandle endpoint_from(const std::string& ip);

// `count` distinct client Initials (each with its own destination connection id), captured from
// a client endpoint sending them into the void; fewer when the capture stalls for 20 s.
std::vector<std::vector<std::uint8_t>> capture_initials(size_t count);

// Passes everything a client sends to `server`, from the address `back_ip`, and only the
// server's Retry packets back, so that every handshake the client starts stays half open on the
// server. Clients send to front().
class HalfOpenRelay {
 public:
  HalfOpenRelay(SockAddr server, const std::string& back_ip);
  SockAddr front() const { return *front_.local_address(); }

 private:
  void pump(std::stop_token stop);

  SockAddr server_;
  platform::UdpSocket front_, back_;
  std::jthread thread_;
};

}  // namespace quorvant::p2p::fixture
