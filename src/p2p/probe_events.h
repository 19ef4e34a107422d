// The queue of accepted probes a socket hands to the connection search: unbounded, first in
// first out, one producer (the socket's receive path) and one consumer (the receiver's holder).
// Once the receiver is gone, nothing more is queued; once the socket closes its end, the
// receiver sees the end after the events still queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/ip_address.h"

namespace quorvant::p2p {

struct ProbeEvent {
  platform::SockAddr source;  // canonical
  std::uint8_t kind;
  bool operator==(const ProbeEvent&) const = default;
};

namespace detail {
struct ProbeQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<ProbeEvent> events;
  bool receiver_alive = true;
  bool sender_closed = false;
  std::function<void()> waker;  // run after each send and at the close, outside the lock
};
}  // namespace detail

// The sending end, kept by the socket. Thread-safe.
class ProbeSender {
 public:
  explicit ProbeSender(std::shared_ptr<detail::ProbeQueue> queue) : queue_(std::move(queue)) {}
  // Queues `event` unless the receiver is gone.
  void send(const ProbeEvent& event);
  // The socket is gone: no more events (the receiver drains what is queued, then sees the end).
  void close();

 private:
  std::shared_ptr<detail::ProbeQueue> queue_;
};

// The receiving end; dropping it stops the queueing. Movable; one thread reads at a time.
class ProbeReceiver {
 public:
  explicit ProbeReceiver(std::shared_ptr<detail::ProbeQueue> queue) : queue_(std::move(queue)) {}
  ProbeReceiver(ProbeReceiver&&) noexcept = default;
  ProbeReceiver& operator=(ProbeReceiver&&) noexcept;
  ~ProbeReceiver();

  // The next event, waiting up to `timeout`; nullopt when none came.
  std::optional<ProbeEvent> next(std::chrono::nanoseconds timeout);
  // The next event if one is queued, without waiting.
  std::optional<ProbeEvent> try_next();
  // True once the sending end closed and nothing is left queued.
  bool ended() const;
  // `waker` runs (on the sending thread; it must not block) after every later send and at the
  // close, so an asynchronous reader can wait without a thread of its own.
  void on_arrival(std::function<void()> waker);

 private:
  void release();
  std::shared_ptr<detail::ProbeQueue> queue_;
};

// A new queue's two ends.
std::pair<ProbeSender, ProbeReceiver> make_probe_queue();

}  // namespace quorvant::p2p
