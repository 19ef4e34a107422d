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

bool ConnectThrottle::full_of_pauses(Instant now) const {
  if (sources_.size() < THROTTLE_SOURCES) return false;
  return std::all_of(sources_.begin(), sources_.end(), [now](const auto& known) { return known.second.paused(now); });
}

bool ConnectThrottle::admits(const std::string& source, Instant now) {
  std::lock_guard held(lock_);
  auto found = sources_.find(source);
  if (found == sources_.end()) return !full_of_pauses(now);
  Source& known = found->second;
  known.seen = ++tick_;
  if (known.paused(now)) return false;
  known.pause_until.reset();
  return true;
}

bool ConnectThrottle::record(const std::string& source, bool success, Instant now) {
  std::lock_guard held(lock_);
  if (success) {
    sources_.erase(source);
    return false;
  }
  Source* known = entry(source, now);
  if (!known || ++known->failures < THROTTLE_FAILURES) return false;
  known->failures = 0;
  known->pause_until = now + pause_;
  return true;
}

}  // namespace quorvant::remote
