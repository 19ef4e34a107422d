/*
 * Builds one authenticated helper connection and gets the host's consent. A typed local address is
 * tried over TCP first; a blank, unusable or unreachable one leads to the search, and both ways
 * end in a link whose handshake is done. Over that link client_connect sends the hello and waits
 * for the accept. Failures travel up as page texts, except that a try by address also carries how
 * it ended, which decides between retrying, searching and giving up. The only state shared between
 * calls is the replaceable search function.
 */
#include "remote/helper_connect.h"

#include "core/text.h"
#include "core/try.h"
#include "p2p/helper_search.h"
#include "p2p/path_kind.h"
#include "platform/socket.h"
#include "remote/handshake.h"
#include "remote/helper_timing.h"

namespace quorvant::remote {
namespace {

// Guards replaced_search, which one thread may set while another starts a search.
std::mutex search_mutex;
ConnectionSearch replaced_search;

std::expected<FoundLink, std::string> search(const ConnectParams& params, const p2p::PairingKeys& keys,
                                             const Progress& progress) {
  ConnectionSearch run;
  {
    std::lock_guard lock(search_mutex);
    // Copied so that the search, which may block for long, runs without the mutex and is
    // unaffected by a replacement made meanwhile.
    run = replaced_search;
  }
  if (run) return run(keys, params.relay, progress);
  p2p::P2pParams search_params;
  search_params.relay = params.relay;
  auto found = TRY(p2p::p2p_run(keys, search_params, progress));
  return FoundLink{std::move(found.stream), std::move(found.path), std::move(found.connection)};
}

std::string handshake_text(const HandshakeError& error) {
  // Failing to process a message is reported as a wrong code, while failing to read one leaves
  // open whether the code or the host is at fault.
  switch (error.step) {
    case HandshakeStep::set_timeout: return error.text;
    case HandshakeStep::read_message: return NO_ANSWER_MESSAGE;
    case HandshakeStep::process: return WRONG_CODE_MESSAGE;
    default: return HANDSHAKE_FAILED_PREFIX + error.text;
  }
}

HandshakeOptions handshake_options(const HelperTiming& timing) {
  HandshakeOptions options;
  options.timeouts.handshake_read = timing.handshake_read;
  return options;
}

// A link with its handshake done.
struct SecureLink {
  SecureSession session;
  std::string path;
  QuicConnectionHandle quic_connection;
};

// How a try by address ended without a session.
struct FailedTry {
  // no_connect lets the caller fall back to the search, turned_away asks for another try, and
  // failed ends the whole connection with `text`.
  enum class End { no_connect, turned_away, failed } end;
  std::string text;  // with `failed`: the page's text
};

// One try by address: a new TCP connection and the handshake over it.
std::expected<SecureSession, FailedTry> try_by_address(const platform::SockAddr& address, const p2p::Key32& psk,
                                                       const HelperTiming& timing) {
  auto stream = platform::TcpStream::connect(address, timing.tcp_connect);
  if (!stream) {
    // A connection the host turned away at once can fail its connect so.
    bool reset = stream.error().kind == platform::IoErrorKind::connection_reset;
    return std::unexpected(FailedTry{reset ? FailedTry::End::turned_away : FailedTry::End::no_connect, {}});
  }
  auto secure = initiator_handshake(std::make_unique<p2p::TcpTransport>(std::move(*stream)), psk, handshake_options(timing));
  if (secure) return std::move(*secure);
  // The text stays empty because handshake_by_address either tries again or puts its own message
  // in place of this result.
  if (turned_away_unread(secure.error())) return std::unexpected(FailedTry{FailedTry::End::turned_away, {}});
  return std::unexpected(FailedTry{FailedTry::End::failed, handshake_text(secure.error())});
}

// Tries by address, again after a pause while the host turns them away unread and the pause
// ends within the connection time. `no_connect` only when the first connect failed.
std::expected<SecureLink, FailedTry> handshake_by_address(const platform::SockAddr& address, const p2p::Key32& psk,
                                                         const HelperTiming& timing) {
  // Fixed once before the first try, so retries share one time budget instead of each starting a
  // new one.
  const auto until = timing.clock->now() + timing.tcp_connect + timing.handshake_read;
  for (bool first = true;; first = false) {
    auto tried = try_by_address(address, psk, timing);
    if (tried) return SecureLink{std::move(*tried), "tcp", nullptr};
    // Reporting failed rather than no_connect keeps the caller from starting a search for a host
    // that was reachable a moment ago.
    if (tried.error().end == FailedTry::End::no_connect && !first)
      return std::unexpected(FailedTry{FailedTry::End::failed, NO_ANSWER_MESSAGE});  // the host has gone
    // From here on only turned_away remains, so that value never leaves this function and each
    // failed result carries a text.
    if (tried.error().end != FailedTry::End::turned_away) return std::unexpected(tried.error());
    // Gives up before sleeping when no time would be left afterwards. Were the pause 2 s, a try
    // ending with 3 s left would be repeated, but one ending with exactly 2 s left would not.
    if (timing.clock->now() + timing.turned_away_pause >= until)
      return std::unexpected(FailedTry{FailedTry::End::failed, HOST_BUSY_MESSAGE});
    timing.clock->sleep(timing.turned_away_pause);
  }
}

// By the typed address when it is a local IP address that answers a TCP connect; otherwise the
// search.
std::expected<SecureLink, std::string> open_secure_link(const ConnectParams& params, const p2p::PairingKeys& keys,
                                                        const Progress& progress, const HelperTiming& timing) {
  std::string trimmed = core::trim_unicode(params.addr);
  if (!trimmed.empty()) {
    progress("connect");
    auto address = parse_helper_address(trimmed);
    // Text that is no IP address, or an address that is not local, is not reported as an error:
    // control drops to the search below.
    if (address && p2p::is_local_address(address->ip)) {
      auto linked = handshake_by_address(*address, keys.psk, timing);
      if (linked) return std::move(*linked);
      // Only a first connect that failed goes on to the search. A wrong code or a busy host is
      // returned at once, since the address did answer.
      if (linked.error().end != FailedTry::End::no_connect) return std::unexpected(linked.error().text);
    }
  }
  FoundLink link = TRY(search(params, keys, progress));
  auto secure = initiator_handshake(std::move(link.transport), keys.psk, handshake_options(timing));
  if (!secure) return std::unexpected(handshake_text(secure.error()));
  return SecureLink{std::move(*secure), std::move(link.path), std::move(link.quic_connection)};
}

// The host's answer to the hello: the accept, or why there is none.
std::expected<Json, std::string> await_answer(SharedSession& shared, const HelperTiming& timing) {
  auto reply = recv_message(shared.session, timing.consent_wait);
  if (!reply) return std::unexpected(reply.error().message);
  // The outer result tells whether the link failed, the inner one whether a message came: empty
  // means the consent wait passed in silence.
  if (!*reply) return std::unexpected(OWNER_SILENT_MESSAGE);
  Json& message = **reply;
  if (message.is_object()) {
    // Anything but a boolean true is a refusal. The host's own reason is shown if it is a string,
    // otherwise the general text, which also covers a message that is no object.
    auto ok = message.find("ok");
    if (ok != message.end() && ok->is_boolean() && ok->get<bool>()) return std::move(message);
    auto reason = message.find("reason");
    if (reason != message.end() && reason->is_string()) return std::unexpected(reason->get<std::string>());
  }
  return std::unexpected(REFUSED_MESSAGE);
}

}  // namespace

std::optional<platform::SockAddr> parse_helper_address(std::string_view trimmed) {
  // The text is tried unchanged first, so a port that was typed wins over the default one.
  if (auto address = platform::SockAddr::parse(trimmed)) return address;
  return platform::SockAddr::parse(std::string(trimmed) + ":" + std::to_string(HELPER_DEFAULT_PORT));
}

std::expected<Connected, std::string> client_connect(const ConnectParams& params, const p2p::PairingKeys& keys,
                                                     const Progress& progress) {
  HelperTiming timing = helper_timing();
  SecureLink link = TRY(open_secure_link(params, keys, progress, timing));
  auto shared = std::make_shared<SharedSession>(std::move(link.session));

  // Works on a copy because the caller reuses params for later reconnects, where it adds the
  // resume token.
  Json hello = params.hello;
  hello["hello"] = true;
  // The session lock is not taken for the hello and its answer: the session was created here and
  // no other thread holds it until it is returned.
  if (auto sent = send_message(shared->session, hello); !sent) return std::unexpected(sent.error().message);
  // A resumed session does not announce the consent step, though it still waits for the host's
  // answer below.
  if (!hello.contains("resume")) progress("consent");
  Json accept = TRY(await_answer(*shared, timing));
  return Connected{std::move(link.path), std::move(accept), std::move(shared), std::move(link.quic_connection)};
}

void set_connection_search(ConnectionSearch search) {
  std::lock_guard lock(search_mutex);
  // Affects searches that start later; one already running keeps the copy it took.
  replaced_search = std::move(search);
}

std::optional<std::string> resume_token(const Json& accept) {
  auto token = accept.find("resume");
  // A token of another type counts as none, and without a token the reconnect thread ends the
  // session at the next broken link instead of resuming.
  if (token == accept.end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

}  // namespace quorvant::remote
