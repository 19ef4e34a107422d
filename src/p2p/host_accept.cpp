#include "p2p/host_accept.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "p2p/net_runtime.h"
#include "p2p/p2p_log.h"
#include "p2p/path_kind.h"
#include "shell/runtime.h"

namespace quorvant::p2p {

namespace asio = boost::asio;

constexpr const char* NO_STREAM = "no stream";

asio::awaitable<void> quic_accept(QuicEndpointHandle endpoint, std::optional<SockAddr> relay,
                                  std::shared_ptr<const ConnectionHandler> handler, AcceptLimits limits) {
  auto waiting = std::make_shared<std::atomic<int>>(0);
  while (true) {
    auto incoming = co_await endpoint->async_next_incoming(std::nullopt);
    if (!incoming) co_return;
    asio::co_spawn(p2p_runtime(), accept_connection(*incoming, endpoint, relay, handler, limits, waiting),
                   asio::detached);
  }
}

asio::awaitable<void> accept_connection(QuicConnHandle connection, QuicEndpointHandle endpoint,
                                        std::optional<SockAddr> relay, std::shared_ptr<const ConnectionHandler> handler,
                                        AcceptLimits limits, std::shared_ptr<std::atomic<int>> waiting) {
  SockAddr peer = platform::canonical_address(connection->remote_address());
  auto handshake = co_await connection->async_wait_handshake(limits.handshake);
  if (!handshake) {
    if (handshake.error() == quic_handshake_timeout_text()) {
      p2p_log("хост: QUIC от " + log_address(peer) + " — время вышло");
    } else {
      p2p_log("хост: QUIC от " + log_address(peer) + " не прошёл: " + handshake.error());
    }
    co_return;
  }
  p2p_log("хост: QUIC от " + log_address(peer));
  if (waiting->fetch_add(1) >= limits.waiting_for_stream) {
    waiting->fetch_sub(1);
    connection->close(0, NO_STREAM);
    co_return;
  }
  auto stream = co_await connection->async_accept_stream(limits.first_stream);
  waiting->fetch_sub(1);
  if (!stream) {
    connection->close(0, NO_STREAM);
    co_return;
  }
  std::string path(path_kind_text(path_kind(peer, relay)));
  auto transport = std::make_unique<QuicStream>(endpoint, connection, *stream);
  shell::spawn_blocking([handler, transport = std::move(transport), peer, path]() mutable {
    (*handler)(std::move(transport), peer, path);
  });
}

}  // namespace quorvant::p2p
