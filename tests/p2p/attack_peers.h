// Peers that attack the host's QUIC accept path from chosen loopback addresses, shared by the
// tests and the benchmark of connecting under attack.
#pragma once

#include <atomic>
#include <memory>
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
  // Retry packets passed back to the client so far.
  size_t retries() const { return retries_.load(); }

 private:
  void pump(std::stop_token stop);

  SockAddr server_;
  platform::UdpSocket front_, back_;
  std::atomic<size_t> retries_{0};
  std::jthread thread_;
};

// How the peers of a HandshakeFlood answer after the server's Retry: `silent` sends its Initial
// with the token and nothing more; `acking` acknowledges what the server sends (its Initial
// packets go on) but never finishes (its Handshake packets never arrive).
enum class FloodAnswer { silent, acking };

// Handshakes toward `server`, `per_second` of them from `sources` in turn, each answering the
// server's Retry and then answering as `answer` says, as anyone can start them from addresses of
// their own or from behind the helper's NAT: one client endpoint whose datagrams pass, for each
// source, a pair of sockets (one bound to the source) that one thread serves.
class HandshakeFlood {
 public:
  HandshakeFlood(SockAddr server, const std::vector<std::string>& sources, double per_second,
                 FloodAnswer answer = FloodAnswer::silent);
  // Retries the flood has answered so far: the handshakes it started with a proved address.
  size_t answered() const { return retries_.load(); }

 private:
  struct Lane;
  void pump(std::stop_token stop);
  // What of a client datagram goes on to the server; empty: nothing.
  std::vector<std::uint8_t> onward(Lane& lane, std::span<const std::uint8_t> datagram);

  SockAddr server_;
  FloodAnswer answer_;
  QuicEndpointHandle client_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<size_t> retries_{0};
  std::jthread pump_;
  std::jthread starts_;  // stops first, then the pump, before the lanes and the client go
};

}  // namespace quorvant::p2p::fixture
