/*
 * Passes probe events between two ends that jointly own one locked queue, so either end may go
 * first. send adds an event, wakes a thread blocked in next and runs the waker; close marks the
 * end and runs the waker once more.
 */
#include "p2p/probe_events.h"

namespace quorvant::p2p {

void ProbeSender::send(const ProbeEvent& event) {
  std::function<void()> waker;
  {
    std::lock_guard guard(queue_->lock);
    if (!queue_->receiver_alive) return;
    queue_->events.push_back(event);
    queue_->arrived.notify_one();
    waker = queue_->waker;
  }
  // Run after the lock is released: the mutex is not recursive, so a waker that called try_next
  // under it would deadlock.
  if (waker) waker();
}

void ProbeSender::close() {
  std::function<void()> waker;
  {
    std::lock_guard guard(queue_->lock);
    queue_->sender_closed = true;
    queue_->arrived.notify_all();
    waker = std::move(queue_->waker);
  }
  if (waker) waker();
}

ProbeReceiver& ProbeReceiver::operator=(ProbeReceiver&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ProbeReceiver::~ProbeReceiver() { release(); }

void ProbeReceiver::release() {
  // Null after a move, when there is nothing to detach from.
  if (!queue_) return;
  std::lock_guard guard(queue_->lock);
  queue_->receiver_alive = false;
  queue_->events.clear();
  queue_->waker = nullptr;
}

std::optional<ProbeEvent> ProbeReceiver::next(std::chrono::nanoseconds timeout) {
  std::unique_lock guard(queue_->lock);
  if (!queue_->arrived.wait_for(guard, timeout, [&] { return !queue_->events.empty(); })) return std::nullopt;
  ProbeEvent event = queue_->events.front();
  queue_->events.pop_front();
  return event;
}

std::optional<ProbeEvent> ProbeReceiver::try_next() {
  std::lock_guard guard(queue_->lock);
  if (queue_->events.empty()) return std::nullopt;
  ProbeEvent event = queue_->events.front();
  queue_->events.pop_front();
  return event;
}

bool ProbeReceiver::ended() const {
  std::lock_guard guard(queue_->lock);
  return queue_->sender_closed && queue_->events.empty();
}

void ProbeReceiver::on_arrival(std::function<void()> waker) {
  std::lock_guard guard(queue_->lock);
  // Events already queued do not run the new waker, and after a close it is dropped, so a reader
  // must also check try_next and ended once it has registered.
  if (!queue_->sender_closed) queue_->waker = std::move(waker);
}

std::pair<ProbeSender, ProbeReceiver> make_probe_queue() {
  auto queue = std::make_shared<detail::ProbeQueue>();
  return {ProbeSender(queue), ProbeReceiver(queue)};
}

}  // namespace quorvant::p2p
