// The running maintenance mode as the host lock guards it; shared by the start and stop of
// host_mode and the status of host_info. Lock order: the host lock, then the log lock, or then a
// lock of HostShared or the InternetStatus; nothing holding one of those takes the host lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/host_internet.h"
#include "p2p/quic_endpoint.h"
#include "platform/machine_lock.h"
#include "remote/host_shared.h"
#include "shell/background.h"

namespace quorvant::remote {

// The internet half of a running mode; absent when it did not start.
struct HostInternet {
  std::shared_ptr<p2p::InternetStatus> status;
  std::shared_ptr<std::atomic<bool>> stop;      // the host loop's stop flag
  p2p::QuicEndpointHandle endpoint;             // closed with "off" when the mode stops
  p2p::SockHandle sock;
  std::shared_ptr<p2p::HostLoopDone> loop_done; // raised once the loop's stop phase is over
};

struct HostState {
  platform::MachineLock claim;          // the machine's mode and its firewall rules are this copy's
  std::string code;                     // the 16-character pairing code
  std::optional<std::string> firewall;  // the note; absent when the rules were added without error
  std::shared_ptr<HostShared> shared;
  std::optional<HostInternet> internet;
  std::uint16_t port = 0;               // the LAN listener's bound TCP port
  // The LAN listener's thread; a stop waits for it, so that "off" answers with the port free.
  std::optional<shell::JobId> listener;
};

// The process-wide host lock and the optional HostState behind it (empty while the mode is off).
// A mode is on exactly while a value is present.
core::Locked<std::optional<HostState>>& host_slot();

}  // namespace quorvant::remote
