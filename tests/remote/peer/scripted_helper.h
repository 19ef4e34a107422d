// The helper's opening as a test scripts it, shared by session_peer and the in-process tests:
// the handshake with our protocol id or another program's, and a replayed first message.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "remote/handshake.h"
#include "remote/noise.h"
#include "remote/session.h"

namespace quorvant::remote::fixture {

struct HelperScript {
  p2p::Key32 psk{};
  std::string protocol{PROTOCOL_ID};  // the first message's payload
  std::optional<core::Bytes> first;   // sent as the first handshake frame instead (a replay)
};

inline HelperScript helper_script(const p2p::Key32& psk, std::string protocol = std::string(PROTOCOL_ID),
                                  std::optional<core::Bytes> first = std::nullopt) {
  return HelperScript{psk, std::move(protocol), std::move(first)};
}

// The product's initiator for our protocol id, else the same two messages with `protocol` as
// the first payload. Error: the failure's text.
inline std::expected<SecureSession, std::string> scripted_handshake(std::unique_ptr<p2p::Transport> transport,
                                                                    const HelperScript& script) {
  if (script.protocol == PROTOCOL_ID) {
    auto session = initiator_handshake(std::move(transport), script.psk);
    if (!session) return std::unexpected(session.error().text);
    return std::move(*session);
  }
  if (auto set = transport->set_read_timeout(SessionTimeouts{}.handshake_read); !set)
    return std::unexpected(set.error().message);
  NnPsk0Handshake noise(NoiseRole::initiator, script.psk);
  auto first = noise.write_message(core::as_bytes(script.protocol));
  if (!first) return std::unexpected(first.error());
  if (auto sent = write_frame(*transport, *first); !sent) return std::unexpected(sent.error().message);
  auto second = read_frame(*transport);
  if (!second) return std::unexpected(second.error().message);
  if (!noise.read_message(*second)) return std::unexpected(std::string(WRONG_PAIRING_CODE_MESSAGE));
  return SecureSession(std::move(transport), noise.split());
}

// Sends `first` as the opening frame and tells what the host did: "answered" for each frame it
// sent back, then "closed" when it ended the connection (within 60 s).
inline std::vector<std::string> replay_first_message(p2p::Transport& transport, core::ByteView first) {
  std::vector<std::string> seen;
  if (!transport.set_read_timeout(std::chrono::seconds(60)) || !write_frame(transport, first)) return {"closed"};
  while (read_frame(transport)) seen.push_back("answered");
  seen.push_back("closed");
  return seen;
}

}  // namespace quorvant::remote::fixture
