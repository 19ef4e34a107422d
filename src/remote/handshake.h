// The two roles of the session handshake: the helper initiates, the host (owner's PC) responds.
// Both prove knowledge of the pairing code's pre-shared key; the host answers only a first
// message that authenticates and carries the protocol id.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/x25519.h"
#include "p2p/pairing_keys.h"
#include "p2p/transport.h"
#include "remote/session.h"

namespace quorvant::remote {

inline constexpr std::string_view PROTOCOL_ID = "quorvant-service-2";
inline constexpr size_t HANDSHAKE_BUFFER = 1024;  // largest handshake payload either side takes
inline constexpr const char* WRONG_PAIRING_CODE_MESSAGE = "неверный код сопряжения";
inline constexpr const char* FOREIGN_PROGRAM_MESSAGE = "чужая программа";

// Where a handshake failed, so each side can word its own report.
enum class HandshakeStep {
  set_timeout,    // the transport refused the read time-out
  send_message,   // writing this side's message failed
  read_message,   // reading the peer's message failed (time-out, closed, reset)
  process,        // the peer's message did not authenticate or was malformed
  protocol_id,    // the host got a first message with another program's payload
  refused,        // the host's admit_first turned the authenticated first message away
  split,          // switching to transport mode failed
};

struct HandshakeError {
  HandshakeStep step;
  std::string text;  // "неверный код сопряжения", "чужая программа", or the underlying error's text
  std::optional<platform::IoErrorKind> link = std::nullopt;  // the transport's kind, for a failed read or write
};

// The helper's side over TCP: the host reset the link before answering the first message, which
// it does only to a try it turned away unread (see responder_handshake), so the code was never
// checked and trying again may succeed. A first message the host read and refused (a wrong code)
// ends in an orderly close instead.
bool turned_away_unread(const HandshakeError& error);

struct HandshakeOptions {
  SessionTimeouts timeouts;
  std::optional<core::X25519Key> ephemeral;  // fixed ephemeral key, for test vectors only
  // Host only: called with the first message once it authenticated and carried the protocol id,
  // before it is answered; an error ends the handshake there, unanswered.
  std::function<std::optional<HandshakeError>(core::ByteView first)> admit_first;
};

// The helper's side. On failure the transport is released (the connection closes).
std::expected<SecureSession, HandshakeError> initiator_handshake(std::unique_ptr<p2p::Transport> transport,
                                                                 const p2p::Key32& psk,
                                                                 const HandshakeOptions& options = {});

// The host's side. A first message that does not authenticate (another pairing code, damaged,
// oversized) gives WRONG_PAIRING_CODE_MESSAGE and is never answered; a payload other than the
// protocol id gives FOREIGN_PROGRAM_MESSAGE. A first message that could not be read whole (time-out,
// the end of the handshake's place, the peer gone) resets the transport (Transport::reset).
std::expected<SecureSession, HandshakeError> responder_handshake(std::unique_ptr<p2p::Transport> transport,
                                                                 const p2p::Key32& psk,
                                                                 const HandshakeOptions& options = {});

}  // namespace quorvant::remote
