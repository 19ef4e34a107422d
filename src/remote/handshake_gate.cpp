/*
 * Bounds how many unproved handshakes run at once. A connection takes a ticket through the gate,
 * which lists running tickets as raw pointers under one lock. A ticket unlists itself when it
 * leaves or is destroyed, unless the gate evicted it first.
 */
#include "remote/handshake_gate.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "p2p/eviction.h"
#include "platform/clock.h"

namespace quorvant::remote {

void HandshakeTicket::leave() {
  // The exchange lets one caller through, so an explicit leave followed by the destructor removes
  // the place once.
  if (left_.exchange(true)) return;
  if (auto gate = gate_.lock()) gate->remove(*this);
}

void HandshakeGate::remove(const HandshakeTicket& ticket) {
  std::lock_guard held(lock_);
  running_.remove(const_cast<HandshakeTicket*>(&ticket));
}

std::shared_ptr<HandshakeTicket> HandshakeGate::enter(const std::string& source) {
  std::lock_guard held(lock_);
  size_t own = std::count_if(running_.begin(), running_.end(), [&](const HandshakeTicket* t) { return t->source_ == source; });
  if (own >= per_source_) return nullptr;
  if (running_.size() >= in_all_) {
    std::vector<p2p::EvictionCandidate> candidates;
    for (const HandshakeTicket* ticket : running_) {
      candidates.push_back({ticket->source_, 0, ticket->serial_, ticket->proved_.load()});
    }
    auto victim = p2p::choose_eviction(candidates);
    if (!victim) return nullptr;
    // Candidates were copied in list order under this same lock, so the victim's index is also its
    // position in running_.
    auto it = std::next(running_.begin(), static_cast<std::ptrdiff_t>(*victim));
    (*it)->evicted_.store(true);
    (*it)->left_.store(true);  // its place is gone already
    running_.erase(it);
  }
  // The gate itself must be owned by a shared_ptr: otherwise weak_from_this is empty and the
  // ticket could not unlist itself.
  auto ticket = std::make_shared<HandshakeTicket>(weak_from_this(), source, platform::monotonic_now() + total_);
  ticket->serial_ = ++entered_;
  running_.push_back(ticket.get());
  return ticket;
}

size_t HandshakeGate::running() const {
  std::lock_guard held(lock_);
  return running_.size();
}

}  // namespace quorvant::remote
