// Failed-session bookkeeping per source address: five failed handshakes in a row from one source
// pause that source alone, so that whoever can reach the port cannot keep the owner's helper out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace quorvant::remote {

inline constexpr std::uint32_t THROTTLE_FAILURES = 5;  // the failure that pauses its source
inline constexpr size_t THROTTLE_SOURCES = 256;        // sources remembered at most

// Thread-safe; its lock is taken alone, for one table operation.
class ConnectThrottle {
 public:
  using Instant = platform::MonoTime;

  explicit ConnectThrottle(std::chrono::nanoseconds pause = std::chrono::seconds(30)) : pause_(pause) {}
  // The pause's length; set before the throttle is shared.
  void set_pause(std::chrono::nanoseconds pause) { pause_ = pause; }

  // Admission of `source` at `now`: false while its pause lasts (the pause stays); a pause that
  // has passed is cleared. A source the full table does not know is refused while every source
  // it holds is paused: then everyone waits, as with a single pause.
  bool admits(const std::string& source, Instant now);
  // After a session from `source`: success forgets the source's failures; a failure counts, and
  // the THROTTLE_FAILURES-th in a row resets the count and pauses the source until now + pause.
  // True exactly when this call started a pause. Past THROTTLE_SOURCES sources the least
  // recently seen source that is not paused is forgotten; a paused one is never forgotten before
  // its pause ends (when all are paused, the new failure is not counted: admits refuses it).
  bool record(const std::string& source, bool success, Instant now);

 private:
  struct Source {
    std::uint32_t failures = 0;
    std::optional<Instant> pause_until;
    bool paused(Instant now) const { return pause_until && now < *pause_until; }
    std::uint64_t seen = 0;  // order of the latest admission or record
  };
  // The source's entry, made room for when new; null when the table is full of paused sources.
  Source* entry(const std::string& source, Instant now);
  bool full_of_pauses(Instant now) const;

  std::chrono::nanoseconds pause_;
  std::mutex lock_;
  std::map<std::string, Source> sources_;
  std::uint64_t tick_ = 0;
};

}  // namespace quorvant::remote
