/*
 * Runs a two-message Noise NNpsk0 exchange in frames: the initiator sends the protocol id, the
 * responder checks it and answers with an empty payload, and each side then splits its state into
 * a SecureSession that takes over the transport. The writes and reads must keep this order, and
 * split comes after both messages. A failing step returns at once with its HandshakeStep, and the
 * transport is released with it.
 */
#include "remote/handshake.h"

namespace quorvant::remote {
namespace {

std::unexpected<HandshakeError> failed(HandshakeStep step, std::string text,
                                       std::optional<platform::IoErrorKind> link = std::nullopt) {
  return std::unexpected(HandshakeError{step, std::move(text), link});
}

// The handshake message's payload limit: what fits the 1,024-byte buffer after the key and tag.
bool payload_fits(core::ByteView message) {
  // With X25519's 32-byte key and a 16-byte tag, a message of 1,072 bytes passes and one of 1,073
  // does not.
  return message.size() <= NOISE_DH_LEN + NOISE_TAG_LEN + HANDSHAKE_BUFFER;
}

}  // namespace

bool turned_away_unread(const HandshakeError& error) {
  // The reset can surface while the first message is being sent as well as while the answer is
  // awaited, so both steps count.
  bool link_step = error.step == HandshakeStep::send_message || error.step == HandshakeStep::read_message;
  return link_step && error.link == platform::IoErrorKind::connection_reset;
}

std::expected<SecureSession, HandshakeError> initiator_handshake(std::unique_ptr<p2p::Transport> transport,
                                                                 const p2p::Key32& psk,
                                                                 const HandshakeOptions& options) {
  if (auto set = transport->set_read_timeout(options.timeouts.handshake_read); !set)
    return failed(HandshakeStep::set_timeout, set.error().message);
  NnPsk0Handshake noise(NoiseRole::initiator, psk, {}, options.ephemeral);

  // The psk0 pattern mixes the key in before the first message, so this one already shows the host
  // whether the pairing codes match.
  auto first = noise.write_message(core::as_bytes(PROTOCOL_ID));
  if (!first) return failed(HandshakeStep::send_message, first.error());
  if (auto w = write_frame(*transport, *first); !w)
    return failed(HandshakeStep::send_message, w.error().message, w.error().kind);

  auto second = read_frame(*transport);
  if (!second) return failed(HandshakeStep::read_message, second.error().message, second.error().kind);
  // The reply's payload is empty and is not looked at.
  if (!payload_fits(*second) || !noise.read_message(*second))
    return failed(HandshakeStep::process, WRONG_PAIRING_CODE_MESSAGE);

  if (!noise.is_finished()) return failed(HandshakeStep::split, "handshake not finished");
  return SecureSession(std::move(transport), noise.split(), options.timeouts);
}

std::expected<SecureSession, HandshakeError> responder_handshake(std::unique_ptr<p2p::Transport> transport,
                                                                 const p2p::Key32& psk,
                                                                 const HandshakeOptions& options) {
  if (auto set = transport->set_read_timeout(options.timeouts.handshake_read); !set)
    return failed(HandshakeStep::set_timeout, set.error().message);
  NnPsk0Handshake noise(NoiseRole::responder, psk, {}, options.ephemeral);

  auto first = read_frame(*transport);
  if (!first) {
    transport->reset();  // never checked: the helper may try again
    return failed(HandshakeStep::read_message, first.error().message, first.error().kind);
  }
  // From here on the message has been read, so failures release the transport without a reset and
  // the helper does not take them for a try worth repeating.
  if (!payload_fits(*first)) return failed(HandshakeStep::process, WRONG_PAIRING_CODE_MESSAGE);
  auto payload = noise.read_message(*first);
  if (!payload) return failed(HandshakeStep::process, WRONG_PAIRING_CODE_MESSAGE);
  // Checked after authentication: the sender knew the pairing code but speaks another protocol.
  if (core::to_string(*payload) != PROTOCOL_ID) return failed(HandshakeStep::protocol_id, FOREIGN_PROGRAM_MESSAGE);
  if (options.admit_first) {
    // The hook's error is passed on as it is, so the hook chooses the step and text. It gets the
    // whole first message, not the decrypted payload.
    if (auto refused = options.admit_first(*first)) return std::unexpected(std::move(*refused));
  }

  auto second = noise.write_message({});
  if (!second) return failed(HandshakeStep::send_message, second.error());
  if (auto w = write_frame(*transport, *second); !w) return failed(HandshakeStep::send_message, w.error().message);

  // Guards split, which needs both messages to have been processed.
  if (!noise.is_finished()) return failed(HandshakeStep::split, "handshake not finished");
  return SecureSession(std::move(transport), noise.split(), options.timeouts);
}

}  // namespace quorvant::remote
