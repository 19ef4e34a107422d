// The reconnect thread of the helper-side session.
#include "remote/helper_session.h"

namespace quorvant::remote {
namespace {

using std::chrono::milliseconds;

enum class Watch { idle, busy, message_read, bye, broken, stopped };

struct WatchOutcome {
  Watch what;
  std::string reason;  // for bye
};

// One round of watching the idle session: a short receive unless a call holds the session.
WatchOutcome watch_once(ClientState& state, const HelperTiming& timing) {
  SessionHandle session = state.session.get();
  std::unique_lock lock(session->lock, std::try_to_lock);
  if (!lock) return {Watch::busy, {}};
  // A disconnect clears the flag before it takes the lock and closes the link.
  if (!state.active) return {Watch::stopped, {}};
  auto got = recv_message(session->session, timing.watch_poll);
  lock.unlock();
  if (!got) return {state.active ? Watch::broken : Watch::stopped, {}};
  if (!*got) return {Watch::idle, {}};
  const Json& message = **got;
  if (!message.is_object()) return {Watch::message_read, {}};
  auto bye = message.find("bye");
  if (bye == message.end() || !bye->is_boolean() || !bye->get<bool>()) return {Watch::message_read, {}};
  auto reason = message.find("reason");
  return {Watch::bye, reason != message.end() && reason->is_string() ? reason->get<std::string>() : SESSION_CLOSED_MESSAGE};
}

// The end with a reason: the slot is emptied only while it still holds this session.
void end_session(const std::shared_ptr<ClientState>& state, const std::string& reason) {
  state->active = false;
  {
    ClientSlot& slot = client_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.state == state) {
      slot.state.reset();
      ensure_helper_firewall_rule(false);
    }
  }
  emit_client_event(Json{{"kind", "bye"}, {"reason", reason}});
}

// Attempts to resume with the token for the resume window, quietly; the new connection or none.
std::optional<Connected> resume(ReconnectJob& job, const std::stop_token& stop) {
  ConnectParams params = job.params;
  params.hello["resume"] = *job.token;
  auto started = job.timing.clock->now();
  while (job.timing.clock->now() - started < job.timing.resume_window && job.state->active && !stop.stop_requested()) {
    auto connected = client_connect(params, job.keys, [](std::string_view) {});
    if (connected) return std::move(*connected);
    job.timing.clock->sleep(job.timing.resume_pause);
  }
  return std::nullopt;
}

// After a broken link with a token: true when the session goes on over a new connection.
bool reconnect(ReconnectJob& job, const std::stop_token& stop) {
  ClientState& state = *job.state;
  state.reconnecting = true;
  emit_client_event(Json{{"kind", "reconnecting"}});
  std::optional<Connected> connected = resume(job, stop);
  state.reconnecting = false;
  if (!connected) return false;
  if (!state.active) {
    // Disconnected meanwhile: the new link is nobody's, so the host is told at once.
    (void)send_message(connected->session->session, Json{{"bye", true}});
    connected->session->session.close();
    return false;
  }
  job.token = resume_token(connected->accept);  // none: a later break then ends the session
  state.session.set(connected->session);
  state.path.set(connected->path);
  state.quic_connection.set(connected->quic_connection);
  emit_client_event(Json{{"kind", "reconnected"}, {"path", connected->path}});
  return true;
}

}  // namespace

void client_reconnect_loop(ReconnectJob job, std::stop_token stop) {
  const HelperTiming& timing = job.timing;
  while (job.state->active && !stop.stop_requested()) {
    WatchOutcome outcome = watch_once(*job.state, timing);
    switch (outcome.what) {
      case Watch::busy:
      case Watch::idle: timing.clock->sleep(timing.watch_pause); break;
      case Watch::message_read:
      case Watch::stopped: break;
      case Watch::bye: return end_session(job.state, outcome.reason);
      case Watch::broken:
        if (!job.token) return end_session(job.state, LINK_LOST_MESSAGE);
        if (reconnect(job, stop)) break;
        if (stop.stop_requested()) return;  // the process's owner ends its jobs: no event
        return end_session(job.state, LINK_LOST_MESSAGE);
    }
  }
}

}  // namespace quorvant::remote
