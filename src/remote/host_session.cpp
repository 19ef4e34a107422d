#include "remote/host_session.h"

#include <chrono>

#include "core/json.h"
#include "platform/env.h"
#include "platform/local_time.h"
#include "remote/account.h"
#include "remote/code.h"
#include "remote/handshake.h"
#include "remote/peer_hello.h"
#include "remote/place_lookup.h"
#include "remote/remote_command.h"
#include "remote/service_log.h"
#include "remote/session.h"

namespace quorvant::remote {
namespace {

constexpr const char* OWNER_REFUSED_REASON = "Владелец ПК не разрешил подключение";

struct SessionEnd {
  const char* reason;
  bool broken_link = false;
};

bool exactly_true(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// The hello within the wait, or nothing for every other outcome.
std::optional<Json> read_hello(SecureSession& session, std::chrono::milliseconds wait) {
  auto message = recv_message(session, wait);
  if (!message || !*message || !exactly_true(**message, "hello")) return std::nullopt;
  return std::move(**message);
}

bool resume_accepted(HostShared& host, const Json& hello, const PeerInfo& peer) {
  auto token = hello.find("resume");
  if (token == hello.end() || !token->is_string()) return false;
  std::lock_guard lock(host.resume.mutex);
  const auto& resume = host.resume.value;
  return resume && resume->token == token->get_ref<const std::string&>() && resume->login == peer.login &&
         resume->cabinet == peer.cabinet && resume->resume_until && host.clock() < *resume->resume_until;
}

// Sends the accept with a fresh resume token; false when it could not be sent.
bool send_accept(SecureSession& session, HostShared& host, const PeerInfo& peer) {
  std::string token = generate_code(PAIRING_CODE_ALPHABET, RESUME_TOKEN_LENGTH);
  {
    std::lock_guard lock(host.resume.mutex);
    host.resume.value = ResumeInfo{token, peer.login, peer.cabinet, std::nullopt};
  }
  AccountInfo owner = load_account_info();
  Json accept = {{"ok", true},
                 {"host", {{"login", owner.login}, {"cabinet", owner.code}, {"pc", platform::get_env("COMPUTERNAME").value_or("")}}},
                 {"idle", host.idle_limit.count()},
                 {"resume", token}};
  return send_message(session, accept).has_value();
}

void touch(HostShared& host) {
  std::lock_guard lock(host.session.mutex);
  if (host.session.value) host.session.value->last_activity = host.clock();
}

bool idle_expired(HostShared& host) {
  MonoTime now = host.clock();
  MonoTime last = now;
  {
    std::lock_guard lock(host.session.mutex);
    if (host.session.value) last = host.session.value->last_activity;
  }
  return now - last >= host.idle_limit;
}

Json member_or_null(const Json& message, const char* key) {
  if (!message.is_object()) return nullptr;
  auto found = message.find(key);
  return found == message.end() ? Json(nullptr) : *found;
}

// Checks, carries out and logs one command; the reply to send back.
Json handle_command(HostShared& host, const Json& message, const std::string& who) {
  Json id = member_or_null(message, "id");
  Json cmd_value = member_or_null(message, "cmd");
  std::string cmd = cmd_value.is_string() ? cmd_value.get<std::string>() : std::string();
  Json args = member_or_null(message, "args");
  if (auto allowed = validate_remote_command(cmd, args); !allowed) {
    service_log_append(who, "Отклонено: " + allowed.error(), false);
    return {{"id", id}, {"ok", false}, {"error", allowed.error()}};
  }
  std::string description = describe_remote_command(cmd, args);
  auto result = host.bridge->run_remote_command(cmd, args);
  if (!result) {
    service_log_append(who, description + ": " + result.error(), false);
    return {{"id", id}, {"ok", false}, {"error", result.error()}};
  }
  if (cmd != "ping" && cmd != "status") service_log_append(who, description, true);
  return {{"id", id}, {"ok", true}, {"result", *result}};
}

SessionEnd command_loop(SecureSession& session, HostShared& host, const std::string& who) {
  for (;;) {
    if (host.kick.exchange(false)) return {END_KICKED};
    if (idle_expired(host)) return {END_IDLE};
    auto message = recv_message(session, host.timing.poll);
    if (!message) return {END_LINK_BROKEN, true};
    if (*message) {
      if (exactly_true(**message, "bye")) return {END_HELPER_LEFT};
      touch(host);
      if (!send_message(session, handle_command(host, **message, who))) return {END_LINK_BROKEN, true};
    }
    if (host.stop.load()) return {END_STOPPED};
  }
}

void end_session(SecureSession& session, HostShared& host, const SessionEnd& end, const std::string& who) {
  (void)send_message(session, Json{{"bye", true}, {"reason", end.reason}});
  session.close();
  {
    std::lock_guard lock(host.session.mutex);
    host.session.value.reset();
  }
  {
    std::lock_guard lock(host.resume.mutex);
    if (end.broken_link && host.resume.value) {
      host.resume.value->resume_until = host.clock() + host.timing.resume_window;
    } else {
      host.resume.value.reset();
    }
  }
  service_log_append(who, end.reason, true);
  host.bridge->emit_service_event(Json{{"kind", "disconnected"}, {"reason", end.reason}});
}

void run_session(SecureSession& session, HostShared& host, const PeerInfo& peer, const std::string& who) {
  host.kick.store(false);
  {
    std::lock_guard lock(host.session.mutex);
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    host.session.value = SessionInfo{peer, platform::format_local_time(now, "%H:%M:%S"), host.clock()};
  }
  service_log_append(who, "Подключился", true);
  host.bridge->emit_service_event(Json{{"kind", "connected"}, {"peer", write_peer_info(peer)}});
  SessionEnd end = host.stop.load() ? SessionEnd{END_STOPPED} : command_loop(session, host, who);
  end_session(session, host, end, who);
}

}  // namespace

bool host_session(std::unique_ptr<p2p::Transport> transport, std::string_view peer, std::string_view path,
                  HostShared& host) {
  if (auto set = transport->set_read_timeout(host.timing.handshake_read); !set) {
    service_log_append(peer, "Отклонено: " + set.error().message, false);
    return false;
  }
  HandshakeOptions options;
  options.timeouts.handshake_read = host.timing.handshake_read;
  auto session = responder_handshake(std::move(transport), host.psk, options);
  if (!session) {
    service_log_append(peer, "Отклонено: " + session.error().text, false);
    return false;
  }
  auto hello = read_hello(*session, host.timing.hello_wait);
  if (!hello) {
    session->close();
    return true;
  }
  PeerInfo info = peer_from_hello(*hello, peer, path);
  info.place = lookup_place(peer, path);
  std::string who = info.login + " (" + info.ip + ")";
  if (resume_accepted(host, *hello, info)) {
    service_log_append(who, "Вернулся после обрыва связи", true);
  } else {
    service_log_append(who, "Просит подключиться", true);
    if (!host.bridge->ask_owner_consent(info)) {
      service_log_append(who, "Владелец не разрешил подключение", false);
      (void)send_message(*session, Json{{"ok", false}, {"reason", OWNER_REFUSED_REASON}});
      session->close();
      return true;
    }
  }
  if (!send_accept(*session, host, info)) {
    session->close();
    return true;
  }
  run_session(*session, host, info, who);
  return true;
}

QuicConnectionHandler quic_connection_handler(std::shared_ptr<HostShared> host, AdmitConnection admit) {
  return [host = std::move(host), admit = std::move(admit)](std::unique_ptr<p2p::Transport> transport,
                                                            const platform::SockAddr& peer, p2p::PathKind path) {
    admit(host, std::move(transport), platform::canonical_address(peer).ip.to_string(),
          std::string(p2p::path_kind_text(path)));
  };
}

}  // namespace quorvant::remote
