#include "remote/connect_throttle.h"

#include <algorithm>

namespace quorvant::remote {

ConnectThrottle::Source& ConnectThrottle::entry(const std::string& source) {
  auto found = sources_.find(source);
  if (found == sources_.end()) {
    if (sources_.size() >= THROTTLE_SOURCES) {
      auto oldest = std::min_element(sources_.begin(), sources_.end(),
                                     [](const auto& a, const auto& b) { return a.second.seen < b.second.seen; });
      sources_.erase(oldest);
    }
    found = sources_.emplace(source, Source{}).first;
  }
  found->second.seen = ++tick_;
  return found->second;
}

bool ConnectThrottle::admits(const std::string& source, Instant now) {
  std::lock_guard held(lock_);
  auto found = sources_.find(source);
  if (found == sources_.end()) return true;
  Source& known = found->second;
  known.seen = ++tick_;
  if (known.pause_until && now < *known.pause_until) return false;
  known.pause_until.reset();
  return true;
}

bool ConnectThrottle::record(const std::string& source, bool success, Instant now) {
  std::lock_guard held(lock_);
  if (success) {
    sources_.erase(source);
    return false;
  }
  Source& known = entry(source);
  if (++known.failures < THROTTLE_FAILURES) return false;
  known.failures = 0;
  known.pause_until = now + pause_;
  return true;
}

}  // namespace quorvant::remote
