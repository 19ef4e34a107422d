// A bound on how often some work starts: `per_second` starts come back each second, up to
// `burst` at once. Past it a start is turned away whoever asks, so under a flood larger than the
// bound each comer gets through with the same chance, and the work done stays within the bound.
#pragma once

#include <chrono>
#include <optional>

namespace quorvant::p2p {

struct RateBound {
  double per_second = 400;
  double burst = 64;
};

// Not thread-safe: its owner's lock guards it.
class RateAllowance {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit RateAllowance(RateBound bound = {}) : bound_(bound), left_(bound.burst) {}

  // One start at `now`: true when one was left (and is now spent). Instants may go backwards
  // (the caller's clock is read outside its lock); such a call counts as at the latest instant.
  bool take(Instant now);

 private:
  RateBound bound_;
  double left_;
  std::optional<Instant> refilled_at_;
};

}  // namespace quorvant::p2p
