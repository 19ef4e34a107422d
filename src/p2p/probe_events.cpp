#include "p2p/probe_events.h"

namespace quorvant::p2p {

void ProbeSender::send(const ProbeEvent& event) {
  std::lock_guard guard(queue_->lock);
  if (!queue_->receiver_alive) return;
  queue_->events.push_back(event);
  queue_->arrived.notify_one();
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
  if (!queue_) return;
  std::lock_guard guard(queue_->lock);
  queue_->receiver_alive = false;
  queue_->events.clear();
}

std::optional<ProbeEvent> ProbeReceiver::next(std::chrono::nanoseconds timeout) {
  std::unique_lock guard(queue_->lock);
  if (!queue_->arrived.wait_for(guard, timeout, [&] { return !queue_->events.empty(); })) return std::nullopt;
  ProbeEvent event = queue_->events.front();
  queue_->events.pop_front();
  return event;
}

std::pair<ProbeSender, ProbeReceiver> make_probe_queue() {
  auto queue = std::make_shared<detail::ProbeQueue>();
  return {ProbeSender(queue), ProbeReceiver(queue)};
}

}  // namespace quorvant::p2p
