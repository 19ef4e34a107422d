// How connections reach a running maintenance mode: the LAN listener, the admission shared with
// the QUIC accept path (pause per source, one session at a time) and the failure throttle.
// None of these takes the host lock; they reach the mode only through HostShared.
#pragma once

#include <memory>
#include <string>

#include "p2p/transport.h"
#include "platform/socket.h"
#include "remote/host_shared.h"

namespace quorvant::remote {

inline constexpr const char* NOT_LOCAL_TEXT = "Отклонено: адрес не из локальной сети";
inline constexpr const char* THROTTLE_TEXT = "Много неудачных подключений — пауза 30 с";

// Admits one connection from `peer` (its IP address without port) over `path` ("tcp", "lan",
// "direct" or "relay"): reset at once (Transport::reset), without a log line, while `peer` is
// paused, while the bound on starts is spent, while the mode stops or while `peer` already runs
// its share of handshakes; otherwise it takes a place at
// the handshake gate (the oldest handshake of the busiest source gives way when all are taken)
// and a thread runs host_session within the gate's deadline, then connect_throttle. A session
// that runs keeps a second helper out only once that one has proved the code. Thread-safe.
void admit_connection(const std::shared_ptr<HostShared>& host, std::unique_ptr<p2p::Transport> transport,
                      std::string peer, std::string path);

// After a session from `source`: a success clears its failures; its fifth failure in a row
// pauses it (host's throttle pause) and logs THROTTLE_TEXT. Thread-safe.
void connect_throttle(HostShared& host, const std::string& source, bool success);

// The LAN listener's body until `stop`: polls `listener` (150 ms; 500 ms after another accept
// error), refuses peers outside the local network (logged with their address as who) and admits
// the others as TCP transports with path "tcp"; closes the listener at the end.
void lan_accept(std::shared_ptr<HostShared> host, platform::TcpListener listener);

}  // namespace quorvant::remote
