#include "remote/helper_session.h"

#include <system_error>

#include "core/text.h"
#include "core/try.h"
#include "platform/env.h"
#include "platform/maintenance_firewall.h"
#include "remote/account.h"
#include "remote/peer_hello.h"
#include "shell/background.h"
#include "shell/elevation.h"
#include "shell/events.h"

namespace quorvant::remote {
namespace {

// Held from the old session's end to the new one's registration, so that overlapping connects
// cannot leave an earlier session running outside the slot.
std::mutex connect_mutex;

Json make_hello(const AccountInfo& account) {
  const std::string& avatar = account.avatar.size() <= AVATAR_MAX_BYTES ? account.avatar : std::string();
  return Json{{"login", account.login},
              {"cabinet", account.code},
              {"pc", platform::get_env("COMPUTERNAME").value_or("")},
              {"avatar", avatar}};
}

std::shared_ptr<ClientState> register_state(Connected& connected) {
  auto state = std::make_shared<ClientState>();
  auto host = connected.accept.find("host");
  state->host = host == connected.accept.end() ? Json(nullptr) : *host;
  state->session.value = connected.session;
  state->path.value = connected.path;
  state->quic_connection.value = connected.quic_connection;
  ClientSlot& slot = client_slot();
  std::lock_guard lock(slot.mutex);
  slot.state = state;
  return state;
}

// Says bye and closes the link once the session lock is had; false when a call held it past `wait`.
bool close_session(const SessionHandle& session, std::optional<std::chrono::milliseconds> wait) {
  std::unique_lock lock(session->lock, std::defer_lock);
  if (!wait) {
    lock.lock();
  } else if (!lock.try_lock_for(*wait)) {
    return false;
  }
  (void)send_message(session->session, Json{{"bye", true}});
  session->session.close();
  return true;
}

// `slot_lock` is held to the end: the slot is unlocked last, after the rule is gone.
void disconnect([[maybe_unused]] std::unique_lock<std::timed_mutex> slot_lock,
                std::optional<std::chrono::milliseconds> wait) {
  std::shared_ptr<ClientState> state = std::exchange(client_slot().state, nullptr);
  if (!state) return;
  state->active = false;
  (void)close_session(state->session.get(), wait);
  ensure_helper_firewall_rule(false);
}

}  // namespace

ClientSlot& client_slot() {
  static ClientSlot slot;
  return slot;
}

std::expected<Json, std::string> connect_session(std::string_view addr, std::string_view code, std::string_view login,
                                                 std::string_view password, std::optional<std::string> relay) {
  const AccountInfo account = TRY(verify_local_login(login, password));
  std::lock_guard connecting(connect_mutex);
  client_disconnect();
  if (relay && core::trim_unicode(*relay).empty()) relay.reset();
  ConnectParams params{std::string(addr), std::move(relay), make_hello(account)};
  p2p::PairingKeys keys = p2p::derive_pairing_key(code);

  bool by_search = core::trim_unicode(addr).empty();
  if (by_search) ensure_helper_firewall_rule(true);
  auto connected = client_connect(params, keys, emit_progress);
  if (!connected) {
    if (by_search) ensure_helper_firewall_rule(false);
    return std::unexpected(connected.error());
  }
  std::shared_ptr<ClientState> state = register_state(*connected);
  ReconnectJob job{std::move(params), keys, resume_token(connected->accept), state, helper_timing()};
  try {
    shell::start_background("helper-session", [job = std::move(job)](std::stop_token stop) mutable {
      client_reconnect_loop(std::move(job), std::move(stop));
    });
  } catch (const std::system_error& error) {
    client_disconnect();  // a session nobody watches would never notice its end
    return std::unexpected(error.what());
  }
  return Json{{"host", state->host}, {"path", connected->path}};
}

void client_disconnect() {
  disconnect(std::unique_lock(client_slot().mutex), std::nullopt);
}

void client_disconnect_at_exit() {
  HelperTiming timing = helper_timing();
  // A disconnect already waiting for a call holds the slot; it ends the session itself.
  std::unique_lock lock(client_slot().mutex, std::defer_lock);
  if (!lock.try_lock_for(timing.exit_wait)) return;
  disconnect(std::move(lock), timing.exit_wait);
}

void emit_client_event(const Json& payload) { (void)shell::emit_event(CLIENT_EVENT, payload); }

void emit_progress(std::string_view step) { emit_client_event(Json{{"kind", "progress"}, {"step", step}}); }

void ensure_helper_firewall_rule(bool add) { platform::ensure_helper_firewall_rule(add, shell::is_elevated()); }

}  // namespace quorvant::remote
