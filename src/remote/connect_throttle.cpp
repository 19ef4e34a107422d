/*
 * Keeps a bounded table of failures per source beside one start allowance shared by all sources. A
 * handshake is asked for through admits, and its outcome is reported through record, which holds
 * the lock while entry runs. The counter tick_ orders the sources by latest use.
 */
#include "remote/connect_throttle.h"

namespace quorvant::remote {

ConnectThrottle::Source* ConnectThrottle::entry(const std::string& source, Instant now) {
  auto found = sources_.find(source);
  if (found == sources_.end()) {
    if (sources_.size() >= THROTTLE_SOURCES) {
      auto oldest = sources_.end();
      for (auto it = sources_.begin(); it != sources_.end(); ++it) {
        // Paused sources are passed over, because forgetting one would end its pause early.
        if (!it->second.paused(now) && (oldest == sources_.end() || it->second.seen < oldest->second.seen)) oldest = it;
      }
      if (oldest == sources_.end()) return nullptr;
      sources_.erase(oldest);
    }
    found = sources_.emplace(source, Source{}).first;
  }
  found->second.seen = ++tick_;
  return &found->second;
}

void ConnectThrottle::set_starts(p2p::RateBound starts, std::shared_ptr<platform::Clock> clock) {
  std::lock_guard held(lock_);
  starts_ = p2p::RateAllowance(starts);
  starts_clock_ = std::move(clock);
}

bool ConnectThrottle::admits(const std::string& source, Instant now) {
  std::lock_guard held(lock_);
  if (auto found = sources_.find(source); found != sources_.end()) {
    Source& known = found->second;
    known.seen = ++tick_;
    if (known.paused(now)) return false;
    known.pause_until.reset();
  }
  // A paused source has already returned, so it spends nothing of the shared allowance.
  return starts_.take(starts_clock_->now());
}

bool ConnectThrottle::record(const std::string& source, bool success, Instant now) {
  std::lock_guard held(lock_);
  if (success) {
    sources_.erase(source);
    return false;
  }
  Source* known = entry(source, now);
  if (!known) return false;
  // Failures one to four only count; the fifth pauses and resets, so the next pause takes five
  // more.
  if (++known->failures < THROTTLE_FAILURES) return false;
  known->failures = 0;
  known->pause_until = now + pause_;
  return true;
}

void ConnectThrottle::count_wrong_code() {
  std::lock_guard held(lock_);
  ++wrong_codes_;
}

std::uint64_t ConnectThrottle::wrong_codes() const {
  std::lock_guard held(lock_);
  return wrong_codes_;
}

}  // namespace quorvant::remote
