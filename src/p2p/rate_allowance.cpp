/*
 * A token bucket: elapsed time earns starts back before one is spent.
 */
#include "p2p/rate_allowance.h"

#include <algorithm>

namespace quorvant::p2p {

bool RateAllowance::take(Instant now) {
  if (refilled_at_ && now > *refilled_at_) {
    double seconds = std::chrono::duration<double>(now - *refilled_at_).count();
    // With the defaults, 62 left and 10 ms passed make 66, cut to 64.
    left_ = std::min(bound_.burst, left_ + seconds * bound_.per_second);
  }
  if (!refilled_at_ || now > *refilled_at_) refilled_at_ = now;
  if (left_ < 1) return false;
  left_ -= 1;
  return true;
}

}  // namespace quorvant::p2p
