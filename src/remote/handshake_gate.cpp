#include "remote/handshake_gate.h"

#include <algorithm>
#include <map>

#include "platform/clock.h"

namespace quorvant::remote {

void HandshakeTicket::leave() {
  if (left_.exchange(true)) return;
  if (auto gate = gate_.lock()) gate->remove(*this);
}

void HandshakeGate::remove(const HandshakeTicket& ticket) {
  std::lock_guard held(lock_);
  running_.remove(const_cast<HandshakeTicket*>(&ticket));
}

std::shared_ptr<HandshakeTicket> HandshakeGate::enter(const std::string& source) {
  std::lock_guard held(lock_);
  std::map<std::string, size_t> counts;
  for (const HandshakeTicket* ticket : running_) ++counts[ticket->source_];
  if (counts[source] >= per_source_) return nullptr;
  if (running_.size() >= in_all_) {
    auto busiest = std::max_element(counts.begin(), counts.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
    auto oldest = std::find_if(running_.begin(), running_.end(),
                               [&](const HandshakeTicket* ticket) { return ticket->source_ == busiest->first; });
    (*oldest)->evicted_.store(true);
    (*oldest)->left_.store(true);  // its place is gone already
    running_.erase(oldest);
  }
  auto ticket = std::make_shared<HandshakeTicket>(weak_from_this(), source, platform::monotonic_now() + total_);
  running_.push_back(ticket.get());
  return ticket;
}

size_t HandshakeGate::running() const {
  std::lock_guard held(lock_);
  return running_.size();
}

}  // namespace quorvant::remote
