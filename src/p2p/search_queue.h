// The connection search's event queue: unbounded, first in first out, many producers (the LAN
// and DHT threads, the probe forwarder, the attempts) and one consumer, the coordinator, which
// waits for it as a coroutine on the network runtime. Counted senders keep the queue open; when
// the last one goes, the consumer sees the end. Once the receiver is gone, sends fail and the
// event (with any connection in it) is dropped at once. Every member is thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "p2p/quic_endpoint.h"

namespace quorvant::p2p {

namespace search_events {
// A candidate address of the host: a LAN answer's sender or an address of its record.
struct Found {
  SockAddr address;
};
// The helper's socket received a "P" or "A" probe from this address.
struct ProbeSeen {
  SockAddr address;
};
// The attempt to `address` completed its handshake.
struct Established {
  SockAddr address;
  QuicConnHandle connection;
};
// The attempt to `address` failed; `text` says why.
struct Failed {
  SockAddr address;
  std::string text;
};
// The DHT route cannot succeed; the text is meant for the user.
struct Fatal {
  std::string text;
};
}  // namespace search_events

using SearchEvent = std::variant<search_events::Found, search_events::ProbeSeen, search_events::Established,
                                 search_events::Failed, search_events::Fatal>;

namespace detail {
struct SearchQueueState {
  std::mutex lock;
  std::deque<SearchEvent> events;
  size_t senders = 0;
  bool receiver_alive = true;
  std::function<void()> waker;  // set by the waiting receiver; run outside the lock
};
}  // namespace detail

// A counted sending end; copies count as producers of their own.
class SearchSender {
 public:
  explicit SearchSender(std::shared_ptr<detail::SearchQueueState> state);
  SearchSender(const SearchSender& other);
  SearchSender(SearchSender&& other) noexcept;
  SearchSender& operator=(const SearchSender&) = delete;
  SearchSender& operator=(SearchSender&&) = delete;
  ~SearchSender();

  // Queues `event`; false when the receiver is gone (the event is dropped, outside the lock).
  bool send(SearchEvent event) const;

 private:
  std::shared_ptr<detail::SearchQueueState> state_;
};

enum class SearchWait { event, timed_out, closed };

struct SearchNext {
  SearchWait outcome;
  std::optional<SearchEvent> event;  // with `event`
};

// The receiving end; dropping it drops what is queued. Move-only; one coroutine waits at a time.
class SearchReceiver {
 public:
  SearchReceiver();
  SearchReceiver(SearchReceiver&&) noexcept = default;
  SearchReceiver& operator=(SearchReceiver&&) = delete;
  ~SearchReceiver();

  // A new counted sender of this queue.
  SearchSender sender() const { return SearchSender(state_); }

  // The next event; timed_out when none came within `limit`; closed when no sender is left and
  // nothing is queued. `idle`, when given, is asked instead of waiting on a timer once the queue
  // is found empty: returning true ends the wait as timed_out at once (a virtual clock moves on
  // by `limit` there). Must run on one strand of the network runtime.
  boost::asio::awaitable<SearchNext> receive(std::chrono::nanoseconds limit,
                                             const std::function<bool(std::chrono::nanoseconds)>& idle);

 private:
  struct Waiter;
  std::optional<SearchEvent> pop(bool& closed);
  std::shared_ptr<detail::SearchQueueState> state_;
  std::shared_ptr<Waiter> waiter_;
};

}  // namespace quorvant::p2p
