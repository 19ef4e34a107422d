/*
 * Runs remote commands over the open session and reports that session's status. A call copies the
 * state out of the slot, takes a fresh id, then sends and polls under the session lock until a
 * message settles it. The status query takes the slot and field locks but not the session lock, so
 * a waiting call does not hold it up.
 */
#include "remote/helper_calls.h"

#include "p2p/quic_endpoint.h"
#include "remote/helper_session.h"

namespace quorvant::remote {
namespace {

// What one received message means to the waiting call.
std::optional<std::expected<Json, std::string>> answer_of(const Json& message, std::uint64_t id) {
  if (!message.is_object()) return std::nullopt;
  auto sent_id = message.find("id");
  if (sent_id != message.end() && reply_id_matches(*sent_id, id)) {
    auto ok = message.find("ok");
    // Only a boolean true counts as success; a missing or non-boolean "ok" goes to the error
    // branch.
    if (ok != message.end() && ok->is_boolean() && ok->get<bool>()) {
      auto result = message.find("result");
      return result == message.end() ? Json(nullptr) : *result;
    }
    auto error = message.find("error");
    return std::unexpected(error != message.end() && error->is_string() ? error->get<std::string>() : CALL_FAILED_MESSAGE);
  }
  auto bye = message.find("bye");
  if (bye != message.end() && bye->is_boolean() && bye->get<bool>()) {
    auto reason = message.find("reason");
    return std::unexpected(reason != message.end() && reason->is_string() ? reason->get<std::string>()
                                                                          : SESSION_CLOSED_MESSAGE);
  }
  // Having no answer keeps exchange reading. If call 5 timed out and its reply arrives while call
  // 6 waits, it is dropped here.
  return std::nullopt;  // a late reply or any other message
}

std::expected<Json, std::string> exchange(SharedSession& shared, std::uint64_t id, std::string_view cmd,
                                          const Json& args, const HelperTiming& timing) {
  std::lock_guard lock(shared.lock);
  if (auto sent = send_message(shared.session, Json{{"id", id}, {"cmd", cmd}, {"args", args}}); !sent)
    return std::unexpected(sent.error().message);
  auto started = timing.clock->now();
  for (;;) {
    // Checked between receives, so the wait can outlast call_limit by the length of one receive.
    if (timing.clock->now() - started >= timing.call_limit) return std::unexpected(CALL_TIMED_OUT_MESSAGE);
    auto got = recv_message(shared.session, timing.call_poll);
    if (!got) return std::unexpected(LINK_LOST_MESSAGE);
    if (!*got) continue;
    if (auto answer = answer_of(**got, id)) return std::move(*answer);
  }
}

}  // namespace

bool reply_id_matches(const Json& id, std::uint64_t sent) {
  if (id.is_number_unsigned()) return id.get<std::uint64_t>() == sent;
  if (id.is_number_integer()) {
    std::int64_t value = id.get<std::int64_t>();
    // The sign is tested before the cast, because -1 would otherwise become the largest 64-bit
    // value and could equal a sent id.
    return value >= 0 && static_cast<std::uint64_t>(value) == sent;
  }
  return false;
}

std::expected<Json, std::string> call_remote(std::string_view cmd, const Json& args) {
  std::shared_ptr<ClientState> state;
  {
    ClientSlot& slot = client_slot();
    std::lock_guard lock(slot.mutex);
    // The copied pointer keeps the state alive if a disconnect empties the slot during the call,
    // and lets the slot be unlocked before the long exchange.
    state = slot.state;
  }
  if (!state) return std::unexpected(NOT_CONNECTED_MESSAGE);
  if (state->reconnecting) return std::unexpected(RECONNECTING_MESSAGE);
  SessionHandle session = state->session.get();
  // Taken before the session lock, so overlapping calls may send their ids out of order; replies
  // are matched by equality alone.
  std::uint64_t id = state->next_id.fetch_add(1);
  return exchange(*session, id, cmd, args, helper_timing());
}

Json client_info() {
  ClientSlot& slot = client_slot();
  std::lock_guard lock(slot.mutex);
  const std::shared_ptr<ClientState>& state = slot.state;
  if (!state || !state->active) return Json{{"connected", false}};
  Json rtt = nullptr;
  {
    std::lock_guard quic(state->quic_connection.mutex);
    if (state->quic_connection.value) rtt = state->quic_connection.value->rtt_ms();
  }
  return Json{{"connected", true},
              {"host", state->host},
              {"path", state->path.get()},
              {"rttMs", rtt},
              {"reconnecting", state->reconnecting.load()}};
}

}  // namespace quorvant::remote
