// The first handshake messages this mode has answered, by the helper's ephemeral key: a message
// seen before is a replay (a real helper makes a new key for every connection), which must
// neither be answered nor count as a success.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>

#include "core/bytes.h"

namespace quorvant::remote {

inline constexpr size_t REPLAY_KEYS_KEPT = 4096;  // only messages that authenticated are kept

class ReplayGuard {
 public:
  // True when `ephemeral` (the first 32 bytes of an authenticated first message) is new, and
  // remembers it; false for a replay. Past REPLAY_KEYS_KEPT the oldest key is forgotten.
  // Thread-safe.
  bool first_use(core::ByteView ephemeral);

 private:
  using Key = std::array<std::uint8_t, 32>;
  std::mutex lock_;
  std::set<Key> seen_;
  std::deque<Key> order_;
};

}  // namespace quorvant::remote
