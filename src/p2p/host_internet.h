// The host's internet mode while maintenance mode is on: the host loop, which probes the NAT,
// publishes the host's rendezvous record, watches for the helper's record and punches towards
// it, keeps the relay registration, the STUN mapping, the record and the UPnP lease fresh, and
// withdraws the record when stopped; and the status record the owner's page shows.
// Lock order: the status lock is taken alone, for a few field updates at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "p2p/dht_handle.h"
#include "p2p/nat_probe.h"
#include "p2p/pairing_keys.h"
#include "p2p/sock.h"
#include "platform/clock.h"

namespace quorvant::p2p {

// The connection parameters of the peer transport.
struct P2pParams {
  std::optional<std::string> relay;  // "host:port" as the user gave it
  DhtHandle dht;                     // none: the process-wide node (shared_dht)
  bool loopback = false;             // local test mode: candidates on 127.0.0.1, no STUN
};

// What the owner's page shows of the internet mode. Thread-safe; each call takes the lock once.
class InternetStatus {
 public:
  struct Fields {
    std::string state = "starting";  // "starting", then "ready" or "lan" for good
    std::string reach;               // reach kind text; empty until the NAT probe is done
    std::string nat;                 // NAT class text; empty until then
    bool ipv6 = false;
    bool upnp = false;
    bool dht = false;                // the latest publication succeeded
    bool relay = false;              // a relay address resolved at start (set by the creator)
    std::optional<std::string> error;
    bool operator==(const Fields&) const = default;
  };
  explicit InternetStatus(bool relay_resolved);
  Fields get() const;
  void update(const std::function<void(Fields&)>& change);
  // {"state","reach","nat","ipv6","upnp","dht","relay","error"} in that order; error null when absent.
  Json to_json() const;

 private:
  mutable std::mutex lock_;
  Fields fields_;
};

// The loop's periods and limits; the defaults are the protocol's, tests shorten them.
struct HostTimings {
  std::chrono::milliseconds pass{500};
  std::chrono::milliseconds stun_keep_alive{25'000};
  std::chrono::milliseconds republish{600'000};
  std::chrono::milliseconds relay_window{900'000};
  std::chrono::milliseconds relay_every{10'000};
  std::chrono::milliseconds upnp_renewal{1'800'000};
  int punch_rounds = 40;
  std::chrono::milliseconds punch_gap{250};
  int publish_attempts = 3;
  StunTimings stun;
};

// The system's Unix time in milliseconds.
std::int64_t real_unix_ms();

// Raised once the loop has finished its stop phase. Thread-safe.
class HostLoopDone {
 public:
  void raise();
  // True once raised, waiting up to `timeout`.
  bool wait(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable raised_;
  bool done_ = false;
};

struct HostLoopArgs {
  P2pParams params;
  SockHandle sock;
  std::shared_ptr<InternetStatus> status;
  std::shared_ptr<std::atomic<bool>> stop;
  PairingKeys keys;
  std::optional<NetSettings> settings;  // none: net_settings() when the loop starts
  HostTimings timings;
  // The periods and the pause between passes run on `clock`; the record's time stamp and the
  // helper's skew are read from `unix_ms`. Tests give virtual ones.
  std::shared_ptr<platform::Clock> clock = platform::system_clock();
  std::function<std::int64_t()> unix_ms = real_unix_ms;
};

// The record with the Unix time `unix_ms`, the addresses and the relay text, written for the
// host's role up to `attempts` times in a row; true at the first success, false without a client.
bool publish_host_record(const DhtHandle& dht, const P2pParams& params, const PairingKeys& keys,
                         const std::vector<SockAddr>& addresses, std::int64_t unix_ms, int attempts = 3);

// `rounds` times: a 'P' probe of `room` to every address in order, then a pause of `gap`.
// Send errors are ignored; a stop request through `stop` ends it early.
void host_punch(std::vector<SockAddr> addresses, SockHandle sock, RoomId room, int rounds,
                std::chrono::milliseconds gap, std::stop_token stop = {});

// The loop's body: start phase, passes every `timings.pass` while `*stop` is clear, stop phase.
// Blocks for the whole mode; never call it on a network runtime worker.
void host_publish(HostLoopArgs args);

// Starts host_publish through the owner of background work ("host-internet"); the result is
// raised once its stop phase has finished. Throws std::system_error when no thread can be made.
std::shared_ptr<HostLoopDone> start_host_publish(HostLoopArgs args);

}  // namespace quorvant::p2p
