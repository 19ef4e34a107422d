// What maintenance mode shares between its listener, its QUIC accept path and the session thread.
// Lock rule: the throttle, session and resume locks are each held for a few field operations,
// never together, and nothing holding one takes the host lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/pairing_keys.h"
#include "core/locked.h"
#include "platform/clock.h"
#include "remote/connect_throttle.h"
#include "remote/handshake_gate.h"
#include "remote/replay_guard.h"
#include "remote/owner_bridge.h"
#include "remote/peer_info.h"

namespace quorvant::remote {

using platform::MonoTime;

// The session's fixed waits, shortened by tests.
struct HostTiming {
  std::chrono::milliseconds handshake_read{10000};  // each read of the handshake
  std::chrono::milliseconds handshake_total{15000}; // from the accept to the hello, all reads together
  std::chrono::milliseconds hello_wait{10000};      // from the handshake's end to the hello
  std::chrono::milliseconds poll{500};              // each receive of the command loop
  std::chrono::milliseconds message_read{30000};    // one message of the helper, from its first byte
  std::chrono::seconds resume_window{120};          // after a broken link
};

struct SessionInfo {
  PeerInfo peer;
  std::string since;     // local time of day, "%H:%M:%S"
  MonoTime last_activity;  // the start, then each message but bye
};

struct ResumeInfo {
  std::string token;  // 24 characters of the pairing-code alphabet
  std::string login;
  std::string cabinet;
  std::optional<MonoTime> resume_until;  // absent while connected
};

struct HostShared {
  std::chrono::seconds idle_limit{900};
  std::shared_ptr<OwnerBridge> bridge;
  p2p::Key32 psk{};
  ConnectThrottle throttle;  // failed sessions and pauses, per source address
  // Handshakes that have proved nothing yet; set once, before the mode is shared.
  std::shared_ptr<HandshakeGate> gate = std::make_shared<HandshakeGate>();
  ReplayGuard replays;  // first messages already answered
  core::Locked<std::optional<SessionInfo>> session;
  core::Locked<std::optional<ResumeInfo>> resume;
  std::atomic<bool> stop{false};
  std::atomic<bool> kick{false};
  std::atomic<bool> busy{false};  // a connection that proved the code holds the session slot
  std::atomic<int> connections{0};  // admitted connections whose thread has not finished
  // Not shared state but how this host measures time: the idle limit and the resume window.
  std::shared_ptr<platform::Clock> clock = platform::system_clock();
  HostTiming timing;

  ~HostShared();  // wipes the pre-shared key
};

}  // namespace quorvant::remote
