/*
 * Takes connections from a QUIC endpoint and turns those that finish the handshake and open a
 * stream into QuicStream objects for the handler. quic_accept numbers them and starts a detached
 * task for each; the tasks share one StreamWaits, which caps how many sit between handshake and
 * first stream. A task enters that table after its handshake and leaves it once the stream wait
 * ends, whatever the outcome. The handler then runs on the blocking pool, off the network threads.
 */
#include "p2p/host_accept.h"

#include <algorithm>
#include <list>
#include <iterator>
#include <vector>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "p2p/eviction.h"
#include "p2p/net_runtime.h"
#include "p2p/p2p_log.h"
#include "p2p/path_kind.h"
#include "shell/runtime.h"

namespace quorvant::p2p {

namespace asio = boost::asio;

constexpr const char* NO_STREAM = "no stream";

// The connections waiting for their first stream, oldest first by arrival: their tasks reach
// the wait on either runtime thread, so the order they enter in is not the order they came in.
// Thread-safe.
class StreamWaits {
 public:
  explicit StreamWaits(const AcceptLimits& limits) : total_(limits.waiting_for_stream), share_(limits.waiting_per_source) {}

  // Adds `connection` from `source`, the `arrival`th incoming connection, then closes (with
  // "no stream") the source's oldest waiting connection past its share, else past the total the
  // one that choose_eviction picks (all have proved the same: a handshake).
  void enter(const QuicConnHandle& connection, const platform::IpAddress& source, std::uint64_t arrival) {
    // Carries the victim out of the locked block, so that close runs without the lock.
    QuicConnHandle closing;
    {
      std::lock_guard held(lock_);
      // Keeps the list sorted by arrival: with 3 and 5 waiting, a late 4 goes in before 5. The
      // searches below rely on the front being the oldest.
      auto later = std::find_if(waits_.begin(), waits_.end(), [&](const Wait& wait) { return wait.arrival > arrival; });
      waits_.insert(later, {connection, source, arrival});
      auto own = std::count_if(waits_.begin(), waits_.end(), [&](const Wait& wait) { return wait.source == source; });
      std::optional<std::list<Wait>::iterator> victim;
      // With a share of 4, a source's fifth entry makes own 5 and its first entry in the list
      // goes, which may be the one just added. One entry in and at most one out keeps both limits,
      // so the total needs no second check.
      if (static_cast<size_t>(own) > share_) {
        victim = std::find_if(waits_.begin(), waits_.end(), [&](const Wait& wait) { return wait.source == source; });
      } else if (waits_.size() > total_) {
        std::vector<EvictionCandidate> candidates;
        for (const auto& wait : waits_) candidates.push_back({wait.source.to_string(), 0, wait.arrival, false});
        // The candidates were built in list order, so the chosen index is also the distance from
        // begin().
        victim = std::next(waits_.begin(), static_cast<std::ptrdiff_t>(*choose_eviction(candidates)));
      }
      if (victim) {
        closing = (*victim)->connection;
        waits_.erase(*victim);
      }
    }
    if (closing) closing->close(0, NO_STREAM);
  }
  void leave(const QuicConnHandle& connection) {
    std::lock_guard held(lock_);
    // Finds nothing if enter has already evicted the connection, which is fine.
    std::erase_if(waits_, [&](const Wait& wait) { return wait.connection == connection; });
  }

 private:
  struct Wait {
    QuicConnHandle connection;
    platform::IpAddress source;
    std::uint64_t arrival;
  };
  const size_t total_;
  const size_t share_;
  std::mutex lock_;
  std::list<Wait> waits_;
};

asio::awaitable<void> quic_accept(QuicEndpointHandle endpoint, std::optional<SockAddr> relay,
                                  std::shared_ptr<const ConnectionHandler> handler, AcceptLimits limits) {
  auto waits = std::make_shared<StreamWaits>(limits);
  for (std::uint64_t arrival = 0;; ++arrival) {
    // The arrival number is fixed here, before the tasks run, so a slow handshake does not make a
    // connection count as younger.
    auto incoming = co_await endpoint->async_next_incoming(std::nullopt);
    if (!incoming) co_return;
    asio::co_spawn(p2p_runtime(), accept_connection(*incoming, endpoint, relay, handler, limits, waits, arrival),
                   asio::detached);
  }
}

asio::awaitable<void> accept_connection(QuicConnHandle connection, QuicEndpointHandle endpoint,
                                        std::optional<SockAddr> relay, std::shared_ptr<const ConnectionHandler> handler,
                                        AcceptLimits limits, std::shared_ptr<StreamWaits> waits,
                                        std::uint64_t arrival) {
  SockAddr peer = platform::canonical_address(connection->remote_address());
  auto handshake = co_await connection->async_wait_handshake(limits.handshake);
  if (!handshake) {
    if (handshake.error().kind == QuicErrorKind::timed_out) {
      p2p_log("хост: QUIC от " + log_address(peer) + " — время вышло");
    } else {
      p2p_log("хост: QUIC от " + log_address(peer) + " не прошёл: " + handshake.error().text);
    }
    co_return;
  }
  p2p_log("хост: QUIC от " + log_address(peer));
  waits->enter(connection, peer.ip, arrival);
  auto stream = co_await connection->async_accept_stream(limits.first_stream);
  // Leaves before looking at the result, so a failed wait gives its place back too.
  waits->leave(connection);
  if (!stream) {
    connection->close(0, NO_STREAM);
    co_return;
  }
  std::string path(path_kind_text(path_kind(peer, relay)));
  auto transport = std::make_unique<QuicStream>(endpoint, connection, *stream);
  // The handler may block for a whole session, which would stall a network thread. The lambda owns
  // the path string, so the view the handler gets stays valid during the call.
  shell::spawn_blocking([handler, transport = std::move(transport), peer, path]() mutable {
    (*handler)(std::move(transport), peer, path);
  });
}

}  // namespace quorvant::p2p
