// The helper side's one session of the process: `client_slot`, the connect that fills it, the
// reconnect thread that watches it, and its end.
// Lock order: client_slot, then one ClientState field lock, then the session lock; a field lock
// is released before the session lock is taken. A remote call holds the session lock for its
// whole exchange; the reconnect thread only try-locks it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"
#include "p2p/pairing_keys.h"
#include "remote/helper_connect.h"
#include "remote/helper_timing.h"
#include "core/locked.h"

namespace quorvant::remote {

inline constexpr const char* CLIENT_EVENT = "service-client-event";
inline constexpr const char* SESSION_CLOSED_MESSAGE = "Сеанс закрыт";
inline constexpr const char* LINK_LOST_MESSAGE = "Соединение потеряно";

// The process's one helper-side session.
struct ClientState {
  Json host;                       // the accept's `host`, or null; kept across reconnects
  std::atomic<bool> active{true};  // clearing it stops the reconnect thread
  core::Locked<SessionHandle> session;   // replaced after a reconnect
  std::atomic<std::uint64_t> next_id{1};  // id of the next remote call; never reset
  core::Locked<std::string> path;
  core::Locked<QuicConnectionHandle> quic_connection;
  std::atomic<bool> reconnecting{false};
};

struct ClientSlot {
  std::timed_mutex mutex;  // timed, so that the exit waits for it only so long
  std::shared_ptr<ClientState> state;
};

// The process-wide slot of the current session (empty: none).
ClientSlot& client_slot();

// service_connect after the edition guard: the login check, the end of an open session, the
// connection and the consent; {host, path} or the error text. Overlapping calls run one at a
// time from the old session's end to the new one's registration. Blocks for up to the search's
// minute and the owner's 95 s. Thread-safe.
std::expected<Json, std::string> connect_session(std::string_view addr, std::string_view code, std::string_view login,
                                                 std::string_view password, std::optional<std::string> relay);

// What the reconnect thread owns besides the state.
struct ReconnectJob {
  ConnectParams params;
  p2p::PairingKeys keys;
  std::optional<std::string> token;  // the current resume token
  std::shared_ptr<ClientState> state;
  HelperTiming timing;
};

// The reconnect thread: watches the idle session, ends it on the host's bye, resumes a broken
// link with the token and ends it ("bye" event) when that fails. Quiet once `active` is clear
// (or `stop` is asked) at the top of a round.
void client_reconnect_loop(ReconnectJob job, std::stop_token stop);

// Ends the open session: waits for a running call, says bye, closes, removes the helper
// firewall rule. No event; nothing when none is open. Thread-safe.
void client_disconnect();

// The same at application exit, bounded by the timing's exit wait: a call still holding the
// session then leaves the connection to end with the process. Thread-safe.
void client_disconnect_at_exit();

// Emits "service-client-event" with `payload`; failures are ignored.
void emit_client_event(const Json& payload);
// Emits {"kind": "progress", "step": step}.
void emit_progress(std::string_view step);

// Replaces (add) or removes the helper's inbound UDP rule; nothing unless elevated.
void ensure_helper_firewall_rule(bool add);

}  // namespace quorvant::remote
