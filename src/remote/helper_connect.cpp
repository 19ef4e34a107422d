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

std::mutex search_mutex;
ConnectionSearch replaced_search;

std::expected<FoundLink, std::string> search(const ConnectParams& params, const p2p::PairingKeys& keys,
                                             const Progress& progress) {
  ConnectionSearch run;
  {
    std::lock_guard lock(search_mutex);
    run = replaced_search;
  }
  if (run) return run(keys, params.relay, progress);
  p2p::P2pParams search_params;
  search_params.relay = params.relay;
  auto found = TRY(p2p::p2p_run(keys, search_params, progress));
  return FoundLink{std::move(found.stream), std::move(found.path), std::move(found.connection)};
}

// The TCP link to a typed address, or nothing: every failure here leads to the search.
std::optional<FoundLink> connect_by_address(const std::string& trimmed, const HelperTiming& timing) {
  auto address = parse_helper_address(trimmed);
  if (!address || !p2p::is_local_address(address->ip)) return std::nullopt;
  auto stream = platform::TcpStream::connect(*address, timing.tcp_connect);
  if (!stream) return std::nullopt;
  return FoundLink{std::make_unique<p2p::TcpTransport>(std::move(*stream)), "tcp", nullptr};
}

std::expected<FoundLink, std::string> open_link(const ConnectParams& params, const p2p::PairingKeys& keys,
                                                const Progress& progress, const HelperTiming& timing) {
  std::string trimmed = core::trim_unicode(params.addr);
  if (!trimmed.empty()) {
    progress("connect");
    if (auto link = connect_by_address(trimmed, timing)) return std::move(*link);
  }
  return search(params, keys, progress);
}

std::string handshake_text(const HandshakeError& error) {
  switch (error.step) {
    case HandshakeStep::set_timeout: return error.text;
    case HandshakeStep::read_message: return NO_ANSWER_MESSAGE;
    case HandshakeStep::process: return WRONG_CODE_MESSAGE;
    default: return HANDSHAKE_FAILED_PREFIX + error.text;
  }
}

// The host's answer to the hello: the accept, or why there is none.
std::expected<Json, std::string> await_answer(SharedSession& shared, const HelperTiming& timing) {
  auto reply = recv_message(shared.session, timing.consent_wait);
  if (!reply) return std::unexpected(reply.error().message);
  if (!*reply) return std::unexpected(OWNER_SILENT_MESSAGE);
  Json& message = **reply;
  if (message.is_object()) {
    auto ok = message.find("ok");
    if (ok != message.end() && ok->is_boolean() && ok->get<bool>()) return std::move(message);
    auto reason = message.find("reason");
    if (reason != message.end() && reason->is_string()) return std::unexpected(reason->get<std::string>());
  }
  return std::unexpected(REFUSED_MESSAGE);
}

}  // namespace

std::optional<platform::SockAddr> parse_helper_address(std::string_view trimmed) {
  if (auto address = platform::SockAddr::parse(trimmed)) return address;
  return platform::SockAddr::parse(std::string(trimmed) + ":" + std::to_string(HELPER_DEFAULT_PORT));
}

std::expected<Connected, std::string> client_connect(const ConnectParams& params, const p2p::PairingKeys& keys,
                                                     const Progress& progress) {
  HelperTiming timing = helper_timing();
  FoundLink link = TRY(open_link(params, keys, progress, timing));

  HandshakeOptions options;
  options.timeouts.handshake_read = timing.handshake_read;
  auto secure = initiator_handshake(std::move(link.transport), keys.psk, options);
  if (!secure) return std::unexpected(handshake_text(secure.error()));
  auto shared = std::make_shared<SharedSession>(std::move(*secure));

  Json hello = params.hello;
  hello["hello"] = true;
  if (auto sent = send_message(shared->session, hello); !sent) return std::unexpected(sent.error().message);
  if (!hello.contains("resume")) progress("consent");
  Json accept = TRY(await_answer(*shared, timing));
  return Connected{std::move(link.path), std::move(accept), std::move(shared), std::move(link.quic_connection)};
}

void set_connection_search(ConnectionSearch search) {
  std::lock_guard lock(search_mutex);
  replaced_search = std::move(search);
}

std::optional<std::string> resume_token(const Json& accept) {
  auto token = accept.find("resume");
  if (token == accept.end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

}  // namespace quorvant::remote
