// Two ends of an established session over loopback TCP, for the session and handshake tests.
#pragma once

#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "p2p/transport.h"
#include "remote/handshake.h"
#include "remote/session.h"
#include "support/tcp_pair.h"

namespace quorvant::remote::fixture {

inline std::unique_ptr<p2p::Transport> tcp_transport(platform::TcpStream stream) {
  return std::make_unique<p2p::TcpTransport>(std::move(stream));
}

struct SessionPair {
  std::optional<SecureSession> helper;  // the initiator
  std::optional<SecureSession> host;    // the responder
};

// Runs both handshakes (the host's on a thread) with one pre-shared key.
inline SessionPair connect_sessions(SessionTimeouts timeouts = {}, const p2p::Key32& psk = {}) {
  auto pair = quorvant::testing::tcp_pair();
  HandshakeOptions options;
  options.timeouts = timeouts;
  std::optional<std::expected<SecureSession, HandshakeError>> host;
  std::thread responder([&] { host.emplace(responder_handshake(tcp_transport(std::move(pair.server)), psk, options)); });
  auto helper = initiator_handshake(tcp_transport(std::move(pair.client)), psk, options);
  responder.join();
  SessionPair out;
  EXPECT_TRUE(helper) << helper.error().text;
  EXPECT_TRUE(*host) << (*host).error().text;
  if (helper) out.helper.emplace(std::move(*helper));
  if (*host) out.host.emplace(std::move(**host));
  return out;
}

}  // namespace quorvant::remote::fixture
