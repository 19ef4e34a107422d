// The host's QUIC accept path: every incoming connection gets 20 s for its handshake and 20 s
// for the first stream its peer opens, then goes as a QuicStream to the connection handler of
// maintenance mode on the blocking pool. Both functions are tasks of the network runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>  // before Asio's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include "p2p/quic_endpoint.h"
#include "p2p/quic_stream.h"

namespace quorvant::p2p {

// Maintenance mode's side: the stream, the peer (canonical) and the path kind text ("lan",
// "direct" or "relay"). Runs on the blocking pool; may block for the whole session.
using ConnectionHandler = std::function<void(std::unique_ptr<QuicStream> stream, SockAddr peer, std::string_view path)>;

struct AcceptLimits {
  std::chrono::nanoseconds handshake = std::chrono::seconds(20);
  std::chrono::nanoseconds first_stream = std::chrono::seconds(20);
  // Handshaked connections waiting for their first stream at a time, and the share of one source
  // address. The handshake needs no pairing code, so anyone could hold them open: past the share
  // the source's own oldest waiting connection is closed with "no stream", past the total the
  // oldest of the sources with the most (never by the order of their addresses). Age is the
  // order of arrival, so a newcomer waits unless it came in before all the others of its source.
  size_t waiting_for_stream = 16;
  size_t waiting_per_source = 4;
};

class StreamWaits;

// Accepts connections on `endpoint` until it closes, one accept_connection task each.
boost::asio::awaitable<void> quic_accept(QuicEndpointHandle endpoint, std::optional<SockAddr> relay,
                                         std::shared_ptr<const ConnectionHandler> handler, AcceptLimits limits = {});

// One incoming connection, the `arrival`th of the endpoint: handshake (logged), first stream or
// close with code 0 and "no stream", then the handler with the path kind. `waits` holds the
// connections at the stream wait across the endpoint.
boost::asio::awaitable<void> accept_connection(QuicConnHandle connection, QuicEndpointHandle endpoint,
                                               std::optional<SockAddr> relay,
                                               std::shared_ptr<const ConnectionHandler> handler, AcceptLimits limits,
                                               std::shared_ptr<StreamWaits> waits, std::uint64_t arrival);

}  // namespace quorvant::p2p
