// Failed-session bookkeeping: five failed handshakes in a row from one source pause that source
// alone, and a table full of paused sources refuses nobody new. Wrong codes elsewhere never
// count against a source: the 80-bit pairing code makes guessing hopeless at any rate, so what is
// bounded is the host's work, by the handshakes it starts per second from all sources together,
// whatever their codes (past the bound every comer has the same chance).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/rate_allowance.h"
#include "platform/clock.h"

namespace quorvant::remote {

inline constexpr std::uint32_t THROTTLE_FAILURES = 5;  // the failure that pauses its source
inline constexpr size_t THROTTLE_SOURCES = 4096;       // sources remembered at most

// Thread-safe; its lock is taken alone, for one table operation.
class ConnectThrottle {
 public:
  using Instant = platform::MonoTime;

  explicit ConnectThrottle(std::chrono::nanoseconds pause = std::chrono::seconds(30), p2p::RateBound starts = {})
      : pause_(pause), starts_(starts) {}
  // The pause's length, and the bound on handshakes started with the clock it runs on; set
  // before the throttle is shared.
  void set_pause(std::chrono::nanoseconds pause) { pause_ = pause; }
  void set_starts(p2p::RateBound starts, std::shared_ptr<platform::Clock> clock = platform::system_clock());

  // Admission of `source` at `now`, which starts a handshake: false while its pause lasts (the
  // pause stays; a pause that has passed is cleared) or when the bound on starts is spent (it
  // runs on its own clock: the system's, as it bounds work in real time, unless a test moves it).
  bool admits(const std::string& source, Instant now);
  // After a session from `source`: success forgets the source's failures; a failure counts, and
  // the THROTTLE_FAILURES-th in a row resets the count and pauses the source until now + pause.
  // True exactly when this call started a pause. Past THROTTLE_SOURCES sources the least
  // recently seen source that is not paused is forgotten; a paused one is kept until its pause
  // ends (when all are paused the new failure is not counted per source).
  bool record(const std::string& source, bool success, Instant now);
  // A first message that failed the code check, for measurements.
  void count_wrong_code();
  // Wrong codes checked so far, for measurements.
  std::uint64_t wrong_codes() const;

 private:
  struct Source {
    std::uint32_t failures = 0;  // in a row, since the latest pause
    std::optional<Instant> pause_until;
    bool paused(Instant now) const { return pause_until && now < *pause_until; }
    std::uint64_t seen = 0;  // order of the latest admission or record
  };
  // The source's entry, made room for when new; null when the table is full of paused sources.
  Source* entry(const std::string& source, Instant now);

  std::chrono::nanoseconds pause_;
  mutable std::mutex lock_;
  p2p::RateAllowance starts_;
  std::shared_ptr<platform::Clock> starts_clock_ = platform::system_clock();
  std::map<std::string, Source> sources_;
  std::uint64_t tick_ = 0;
  std::uint64_t wrong_codes_ = 0;
};

}  // namespace quorvant::remote
