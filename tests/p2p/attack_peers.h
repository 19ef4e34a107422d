// Peers that attack the host's QUIC accept path from chosen loopback addresses, shared by the
// tests and the benchmark of connecting under attack.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <set>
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
// server. With `silent`, only the first datagram of each destination connection id goes on: a
// client answers a Retry once and is never heard from again. Clients send to front().
class HalfOpenRelay {
 public:
  HalfOpenRelay(SockAddr server, const std::string& back_ip, bool silent = false);
  SockAddr front() const { return *front_.local_address(); }
  // Retry packets passed back to the client so far.
  size_t retries() const { return retries_.load(); }

 private:
  void pump(std::stop_token stop);
  // Whether a client datagram goes on to the server.
  bool passes(std::span<const std::uint8_t> datagram);

  SockAddr server_;
  platform::UdpSocket front_, back_;
  const bool silent_;
  std::set<std::string> seen_;          // destination ids passed on, at most the newest 4096
  std::deque<std::string> seen_order_;
  std::atomic<size_t> retries_{0};
  std::jthread thread_;
};

// Handshakes toward `server`, `per_second` of them from `sources` in turn, each answering the
// server's Retry and then going silent, as anyone can start them from addresses of their own or
// from behind the helper's NAT: one client endpoint behind a silent HalfOpenRelay per source.
class SilentHandshakeFlood {
 public:
  SilentHandshakeFlood(SockAddr server, const std::vector<std::string>& sources, double per_second);
  // Retries the flood has answered so far: the handshakes it started with a proved address.
  size_t answered() const;

 private:
  QuicEndpointHandle client_;
  std::vector<std::unique_ptr<HalfOpenRelay>> relays_;
  std::jthread thread_;  // stops before the relays and the client go
};

}  // namespace quorvant::p2p::fixture
