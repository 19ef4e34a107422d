#include "remote/host_session.h"

#include <algorithm>
#include <chrono>

#include "core/json.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/local_time.h"
#include "remote/account.h"
#include "remote/code.h"
#include "remote/deadline_transport.h"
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

// How the wait for the hello ended without one: silence, a broken link or a message that is no
// hello (`bytes` empty); or bytes that make no message at all (`bytes` says what they were).
struct NoHello {
  std::string bytes;
};

std::expected<Json, NoHello> read_hello(SecureSession& session, std::chrono::milliseconds wait) {
  auto message = recv_message(session, wait);
  if (!message) {
    if (message.error().kind == IoErrorKind::invalid_data) return std::unexpected(NoHello{message.error().message});
    return std::unexpected(NoHello{});
  }
  if (!*message || !exactly_true(**message, "hello")) return std::unexpected(NoHello{});
  return std::move(**message);
}

// The session slot: taken only by a first message that authenticated and was never seen before,
// and given back when the session thread is done with it.
class SessionSlot {
 public:
  explicit SessionSlot(HostShared& host) : host_(host) {}
  ~SessionSlot() {
    if (held_) host_.busy.store(false);
  }
  SessionSlot(const SessionSlot&) = delete;
  SessionSlot& operator=(const SessionSlot&) = delete;

  // Nothing when the handshake may go on; a replay is refused with its reason, a connection
  // that finds a session running (or the mode stopping) silently.
  std::optional<HandshakeError> admit(core::ByteView first) {
    if (!host_.replays.first_use(first.first(std::min<size_t>(first.size(), NOISE_DH_LEN))))
      return HandshakeError{HandshakeStep::refused, REPLAYED_HANDSHAKE_TEXT};
    if (host_.stop.load() || host_.busy.exchange(true)) return HandshakeError{HandshakeStep::refused, ""};
    held_ = true;
    return std::nullopt;
  }

 private:
  HostShared& host_;
  bool held_ = false;
};

bool resume_accepted(HostShared& host, const Json& hello, const PeerInfo& peer) {
  auto token = hello.find("resume");
  if (token == hello.end() || !token->is_string()) return false;
  if (host.kick.load()) return false;  // the owner's kick came after the link broke: the owner decides
  std::lock_guard lock(host.resume.mutex);
  const auto& resume = host.resume.value;
  return resume && resume->token == token->get_ref<const std::string&>() && resume->login == peer.login &&
         resume->cabinet == peer.cabinet && resume->resume_until && host.clock->now() < *resume->resume_until;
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
  if (host.session.value) host.session.value->last_activity = host.clock->now();
}

bool idle_expired(HostShared& host) {
  MonoTime now = host.clock->now();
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
    service_log_session_refusal(who, "Отклонено: " + allowed.error());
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

// The owner's word: a kick or "off"; nothing while neither was said.
std::optional<SessionEnd> owner_end(const HostShared& host) {
  if (host.kick.load()) return SessionEnd{END_KICKED};
  if (host.stop.load()) return SessionEnd{END_STOPPED};
  return std::nullopt;
}

// A message completed after the owner's word: never carried out, only logged.
void refuse_late(const Json& message, const std::string& who) {
  Json cmd = member_or_null(message, "cmd");
  std::string name = quoted_command_name(cmd.is_string() ? cmd.get_ref<const std::string&>() : "");
  service_log_session_refusal(who, "Отклонено: команда «" + name + "» пришла после конца сеанса");
}

// The owner's word has come: what the helper completes within the transport's grace is refused
// and logged, never carried out.
SessionEnd refuse_late_messages(SecureSession& session, SessionEnd end, const std::string& who) {
  for (;;) {
    auto message = recv_message(session, OWNER_END_GRACE);
    if (!message || !*message || exactly_true(**message, "bye")) return end;
    refuse_late(**message, who);
  }
}

// A read or write failed: the owner's word when it was said (the transport gives up on it, or was
// closed under a blocked write for it), else a broken link, which may be resumed.
SessionEnd link_failed(const HostShared& host) {
  if (auto end = owner_end(host)) return *end;
  return {END_LINK_BROKEN, true};
}

SessionEnd command_loop(SecureSession& session, HostShared& host, const std::string& who) {
  for (;;) {
    if (auto end = owner_end(host)) return refuse_late_messages(session, *end, who);
    if (idle_expired(host)) return {END_IDLE};
    auto message = recv_message(session, host.timing.poll);
    if (!message) return link_failed(host);
    if (!*message) continue;
    if (exactly_true(**message, "bye")) return {END_HELPER_LEFT};
    if (owner_end(host)) {
      refuse_late(**message, who);
      continue;
    }
    touch(host);
    if (!send_message(session, handle_command(host, **message, who))) return link_failed(host);
  }
}

void end_session(SecureSession& session, HostShared& host, SessionEnd end, const std::string& who) {
  // Taken: this session ends. A word said after its link broke still ends it for good.
  bool kicked = host.kick.exchange(false);
  if (end.broken_link && (kicked || host.stop.load())) end = {kicked ? END_KICKED : END_STOPPED};
  (void)send_message(session, Json{{"bye", true}, {"reason", end.reason}});
  session.close();
  {
    std::lock_guard lock(host.session.mutex);
    host.session.value.reset();
  }
  {
    std::lock_guard lock(host.resume.mutex);
    if (end.broken_link && host.resume.value) {
      host.resume.value->resume_until = host.clock->now() + host.timing.resume_window;
    } else {
      host.resume.value.reset();
    }
  }
  service_log_append(who, end.reason, true);
  host.bridge->emit_service_event(Json{{"kind", "disconnected"}, {"reason", end.reason}});
}

void run_session(SecureSession& session, DeadlineTransport& transport, HostShared& host, const PeerInfo& peer,
                 const std::string& who) {
  host.kick.store(false);
  // From here the owner's word ends any read, even of a message the helper keeps open.
  transport.watch([&host] { return host.kick.load() || host.stop.load(); });
  {
    std::lock_guard lock(host.session.mutex);
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    host.session.value = SessionInfo{peer, platform::format_local_time(now, "%H:%M:%S"), host.clock->now()};
  }
  service_log_append(who, "Подключился", true);
  host.bridge->emit_service_event(Json{{"kind", "connected"}, {"peer", write_peer_info(peer)}});
  SessionEnd end = command_loop(session, host, who);
  end_session(session, host, end, who);
}

// Identifies the helper, asks the owner (or accepts a resume) and runs the session.
void serve_helper(SecureSession& session, DeadlineTransport& transport, HostShared& host, std::string_view peer,
                  std::string_view path, const Json& hello) {
  PeerInfo info = peer_from_hello(hello, peer, path);
  info.place = lookup_place(peer, path);
  std::string who = info.login + " (" + info.ip + ")";
  if (resume_accepted(host, hello, info)) {
    service_log_append(who, "Вернулся после обрыва связи", true);
  } else {
    service_log_append(who, "Просит подключиться", true);
    if (!host.bridge->ask_owner_consent(info)) {
      service_log_append(who, "Владелец не разрешил подключение", false);
      (void)send_message(session, Json{{"ok", false}, {"reason", OWNER_REFUSED_REASON}});
      session.close();
      return;
    }
  }
  if (!send_accept(session, host, info)) {
    session.close();
    return;
  }
  run_session(session, transport, host, info, who);
}

}  // namespace

bool host_session(std::unique_ptr<p2p::Transport> transport, std::string_view peer, std::string_view path,
                  HostShared& host, std::shared_ptr<HandshakeTicket> ticket) {
  if (!ticket) ticket = std::make_shared<HandshakeTicket>(std::weak_ptr<HandshakeGate>(), std::string(peer),
                                                          platform::monotonic_now() + host.timing.handshake_total);
  auto owned = std::make_unique<DeadlineTransport>(std::move(transport), ticket);
  DeadlineTransport& deadline = *owned;
  if (auto set = deadline.set_read_timeout(host.timing.handshake_read); !set) {
    service_log_refusal(peer, "Отклонено: " + set.error().message);
    return false;
  }
  SessionSlot slot(host);
  HandshakeOptions options;
  options.timeouts.handshake_read = host.timing.handshake_read;
  options.timeouts.message_read = host.timing.message_read;
  options.admit_first = [&](core::ByteView first) {
    auto refused = slot.admit(first);
    if (!refused) ticket->prove();  // its gate place is no longer anyone's to take
    return refused;
  };
  auto session = responder_handshake(std::move(owned), host.psk, options);
  if (!session) {
    if (session.error().step == HandshakeStep::refused && session.error().text.empty()) return true;
    if (session.error().step == HandshakeStep::process) host.throttle.count_wrong_code();
    service_log_refusal(peer, "Отклонено: " + session.error().text);
    return false;
  }
  auto hello = read_hello(*session, host.timing.hello_wait);
  if (!hello) {
    session->close();
    if (hello.error().bytes.empty()) return true;
    service_log_refusal(peer, std::string(GARBAGE_BEFORE_HELLO_TEXT) + " (" + hello.error().bytes + ")",
                        GARBAGE_BEFORE_HELLO_TEXT);
    return false;
  }
  if (!deadline.lift()) {
    session->close();
    return true;
  }
  serve_helper(*session, deadline, host, peer, path, *hello);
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
