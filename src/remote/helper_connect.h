// One connection of the helper side: by address over TCP or by the pairing code's search, then
// the initiator handshake, the hello and the host's accept or refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "p2p/pairing_keys.h"
#include "p2p/transport.h"
#include "remote/session.h"

namespace quorvant::p2p {
class QuicConnection;
}

namespace quorvant::remote {

inline constexpr std::uint16_t HELPER_DEFAULT_PORT = 47615;
inline constexpr const char* NO_ANSWER_MESSAGE = "Код сопряжения не подошёл или ПК не отвечает";
inline constexpr const char* WRONG_CODE_MESSAGE = "Код сопряжения не подошёл";
inline constexpr const char* HANDSHAKE_FAILED_PREFIX = "Рукопожатие не прошло: ";
inline constexpr const char* HOST_BUSY_MESSAGE =
    "ПК сейчас не принимает подключения: к нему подключаются слишком часто. Попробуй ещё раз чуть позже";
inline constexpr const char* OWNER_SILENT_MESSAGE = "Владелец ПК не ответил";
inline constexpr const char* REFUSED_MESSAGE = "Подключение отклонено";

using QuicConnectionHandle = std::shared_ptr<p2p::QuicConnection>;
// Receives a progress step ("connect", "search", "consent").
using Progress = std::function<void(std::string_view step)>;

// What every connection attempt of one session is made from.
struct ConnectParams {
  std::string addr;                  // as typed; blank after trimming: search by the pairing code
  std::optional<std::string> relay;  // the relay for the search; none when blank
  Json hello;                        // {login, cabinet, pc, avatar} and, on reconnects, resume
};

// A session's encrypted link and the lock its one user at a time holds.
struct SharedSession {
  explicit SharedSession(SecureSession s) : session(std::move(s)) {}
  std::timed_mutex lock;
  SecureSession session;
};
using SessionHandle = std::shared_ptr<SharedSession>;

// One successful client_connect.
struct Connected {
  std::string path;  // "tcp", or the search's path kind ("lan", "direct", "relay")
  Json accept;       // the host's accept message
  SessionHandle session;
  QuicConnectionHandle quic_connection;  // null on the TCP path
};

// The resume token of a host's accept; none when it gave no text token.
std::optional<std::string> resume_token(const Json& accept);

// A link that the search found, before the handshake.
struct FoundLink {
  std::unique_ptr<p2p::Transport> transport;
  std::string path;
  QuicConnectionHandle quic_connection;
};

// The search by pairing code: given the keys, the relay and the progress callback, the link or
// the search's error text.
using ConnectionSearch = std::function<std::expected<FoundLink, std::string>(
    const p2p::PairingKeys& keys, const std::optional<std::string>& relay, const Progress& progress)>;

// The address as typed, parsed as an IP socket address, else with ":47615" appended; no name
// is resolved. Nullopt when it is no IP address either way.
std::optional<platform::SockAddr> parse_helper_address(std::string_view trimmed);

// By address when `params.addr` is not blank: "connect" progress, a local IP address only, the
// TCP connect within the timing's bound; any failure there falls back to the search, as does a
// blank address. Then the handshake; by address, a try the host turned away unread
// (turned_away_unread) is made again on a new connection after the timing's pause while the
// connection time (the connect's and the handshake read's bounds from the first connect) lasts,
// and HOST_BUSY_MESSAGE is the error once it has passed. Then the hello ("consent" progress
// unless it resumes) and the host's answer within the consent wait. Errors are the texts the
// page shows. Thread-safe; blocks.
std::expected<Connected, std::string> client_connect(const ConnectParams& params, const p2p::PairingKeys& keys,
                                                     const Progress& progress);

// Replaces the search (tests); an empty function restores the peer transport's own (p2p_run with
// the relay, the process-wide DHT and local test mode off). Thread-safe.
void set_connection_search(ConnectionSearch search);

}  // namespace quorvant::remote
