// The helper side's waits in one place, with the clock they are measured and slept on, so that
// tests can run the long ones (the 115 s of resume attempts, the 250 s of a call) fast.
#pragma once

#include <chrono>
#include <memory>

#include "platform/clock.h"

namespace quorvant::remote {

struct HelperTiming {
  std::shared_ptr<platform::Clock> clock = platform::system_clock();
  std::chrono::milliseconds tcp_connect{5000};     // the connect by address
  std::chrono::milliseconds handshake_read{10000};  // each read of the handshake
  std::chrono::milliseconds turned_away_pause{250}; // before a new try when the host turned one away unread
  std::chrono::milliseconds consent_wait{95000};    // the accept or refuse after the hello
  std::chrono::milliseconds watch_poll{300};        // each receive of the idle session's watcher
  std::chrono::milliseconds watch_pause{200};       // after an empty receive or a busy session
  std::chrono::milliseconds resume_window{115000};  // the host keeps a token 120 s; 5 s to spare
  std::chrono::milliseconds resume_pause{3000};     // between resume attempts
  std::chrono::milliseconds call_poll{500};         // each receive of a remote call
  std::chrono::milliseconds call_limit{250000};     // a call's whole wait for its reply
  std::chrono::milliseconds exit_wait{3000};        // how long the exit waits for a running call
};

// The system clock and the product's durations.
HelperTiming default_helper_timing();

// The timing in force (a copy). Thread-safe.
HelperTiming helper_timing();

// Replaces the timing (tests); sessions started later use it. Thread-safe.
void set_helper_timing(HelperTiming timing);

}  // namespace quorvant::remote
