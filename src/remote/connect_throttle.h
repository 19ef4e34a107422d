// Failed-session bookkeeping: five failed handshakes in a row from one source pause that source
// alone, and a global allowance of wrong pairing codes per second bounds how fast the code can be
// tried from any number of sources. Neither lets whoever reaches the port keep the owner's helper
// out: a source that has not guessed (sent a wrong code, or knocked within KNOCK_MEMORY while the
// allowance was spent) may use all of the allowance, while the others leave half of it untouched,
// and a table full of paused sources refuses nobody new.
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
inline constexpr size_t THROTTLE_SOURCES = 4096;       // sources remembered at most
// How long a source refused for want of allowance counts as one that has guessed.
inline constexpr std::chrono::seconds KNOCK_MEMORY{1};

// Wrong codes the host checks per second from all sources together, and how many may come at once.
struct CodeAllowance {
  double per_second = 20;
  double burst = 40;  // sources that have guessed may only spend it down to half
};

// Thread-safe; its lock is taken alone, for one table operation.
class ConnectThrottle {
 public:
  using Instant = platform::MonoTime;

  explicit ConnectThrottle(std::chrono::nanoseconds pause = std::chrono::seconds(30), CodeAllowance allowance = {})
      : pause_(pause), allowance_(allowance), left_(allowance.burst) {}
  // The pause's length and the allowance; set before the throttle is shared.
  void set_pause(std::chrono::nanoseconds pause) { pause_ = pause; }
  void set_allowance(CodeAllowance allowance);

  // Admission of `source` at `now`: false while its pause lasts (the pause stays; a pause that
  // has passed is cleared); otherwise true while the allowance holds: at least one wrong code
  // left for a source that has not guessed, at least half the burst for one that has. A source
  // refused for want of allowance counts as one that has guessed for KNOCK_MEMORY.
  bool admits(const std::string& source, Instant now);
  // After a session from `source`: success forgets the source's failures; a failure counts, and
  // the THROTTLE_FAILURES-th in a row resets the count and pauses the source until now + pause.
  // True exactly when this call started a pause. Past THROTTLE_SOURCES sources the least
  // recently seen source that is not paused is forgotten; a paused one is kept until its pause
  // ends (when all are paused the new failure is not counted per source).
  bool record(const std::string& source, bool success, Instant now);
  // A first message from `source` that failed the code check: spends one wrong code of the
  // allowance (which may go below zero when admitted handshakes fail together; it then takes
  // longer to return) and marks the source as one that has guessed.
  void spend_wrong_code(const std::string& source, Instant now);
  // Wrong codes checked so far, for measurements.
  std::uint64_t wrong_codes() const;

 private:
  struct Source {
    std::uint32_t failures = 0;  // in a row, since the latest pause
    bool guessed = false;        // sent a wrong code since its latest success
    std::optional<Instant> knocked_until;  // refused for want of allowance: counts as guessed until then
    std::optional<Instant> pause_until;
    bool paused(Instant now) const { return pause_until && now < *pause_until; }
    std::uint64_t seen = 0;  // order of the latest admission or record
  };
  // The source's entry, made room for when new; null when the table is full of paused sources.
  Source* entry(const std::string& source, Instant now);
  // Brings the allowance up to `now`.
  void refill(Instant now);

  std::chrono::nanoseconds pause_;
  CodeAllowance allowance_;
  mutable std::mutex lock_;
  std::map<std::string, Source> sources_;
  std::uint64_t tick_ = 0;
  double left_;                        // wrong codes left in the allowance
  std::optional<Instant> refilled_at_;  // when `left_` was last brought up to date
  std::uint64_t wrong_codes_ = 0;
};

}  // namespace quorvant::remote
