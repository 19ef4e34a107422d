#include "remote/connect_throttle.h"

#include <algorithm>

namespace quorvant::remote {

ConnectThrottle::Source* ConnectThrottle::entry(const std::string& source, Instant now) {
  auto found = sources_.find(source);
  if (found == sources_.end()) {
    if (sources_.size() >= THROTTLE_SOURCES) {
      auto oldest = sources_.end();
      for (auto it = sources_.begin(); it != sources_.end(); ++it) {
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

void ConnectThrottle::refill(Instant now) {
  if (refilled_at_ && now > *refilled_at_) {
    double seconds = std::chrono::duration<double>(now - *refilled_at_).count();
    left_ = std::min(allowance_.burst, left_ + seconds * allowance_.per_second);
  }
  if (!refilled_at_ || now > *refilled_at_) refilled_at_ = now;
}

void ConnectThrottle::set_allowance(CodeAllowance allowance) {
  std::lock_guard held(lock_);
  allowance_ = allowance;
  left_ = allowance.burst;
}

bool ConnectThrottle::admits(const std::string& source, Instant now) {
  std::lock_guard held(lock_);
  refill(now);
  auto found = sources_.find(source);
  bool guessed = false;
  if (found != sources_.end()) {
    Source& known = found->second;
    known.seen = ++tick_;
    if (known.paused(now)) return false;
    known.pause_until.reset();
    guessed = known.guessed || (known.knocked_until && now < *known.knocked_until);
  }
  if (left_ >= (guessed ? allowance_.burst / 2 : 1)) return true;
  // Knocking while the allowance is spent puts a source among those that have guessed for a
  // while: a flood of new addresses cannot spend the reserve, a helper that waits gets it back.
  if (Source* known = entry(source, now)) known->knocked_until = now + KNOCK_MEMORY;
  return false;
}

bool ConnectThrottle::record(const std::string& source, bool success, Instant now) {
  std::lock_guard held(lock_);
  if (success) {
    sources_.erase(source);
    return false;
  }
  Source* known = entry(source, now);
  if (!known) return false;
  if (++known->failures < THROTTLE_FAILURES) return false;
  known->failures = 0;
  known->pause_until = now + pause_;
  return true;
}

void ConnectThrottle::spend_wrong_code(const std::string& source, Instant now) {
  std::lock_guard held(lock_);
  refill(now);
  left_ -= 1;
  ++wrong_codes_;
  if (Source* known = entry(source, now)) known->guessed = true;
}

std::uint64_t ConnectThrottle::wrong_codes() const {
  std::lock_guard held(lock_);
  return wrong_codes_;
}

}  // namespace quorvant::remote
