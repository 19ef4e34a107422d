/*
 * Remembers recent keys twice under one lock: the set finds repeats, the deque keeps arrival
 * order, so its front is the one to forget.
 */
#include "remote/replay_guard.h"

#include <algorithm>

namespace quorvant::remote {

bool ReplayGuard::first_use(core::ByteView ephemeral) {
  Key key{};
  std::copy_n(ephemeral.begin(), std::min(ephemeral.size(), key.size()), key.begin());
  std::lock_guard held(lock_);
  if (!seen_.insert(key).second) return false;
  order_.push_back(key);
  if (order_.size() > REPLAY_KEYS_KEPT) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

}  // namespace quorvant::remote
