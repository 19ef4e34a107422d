// One admitted connection on the owner's PC: the handshake, the helper's hello, the owner's
// consent or a resume, then the helper's whitelisted commands until one side ends the session.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "p2p/path_kind.h"
#include "p2p/transport.h"
#include "remote/handshake_gate.h"
#include "remote/host_shared.h"

namespace quorvant::remote {

inline constexpr const char* END_HELPER_LEFT = "Помощник отключился";
inline constexpr const char* END_LINK_BROKEN = "Соединение закрыто";
inline constexpr const char* END_IDLE = "Сеанс закрыт после 15 минут простоя";
inline constexpr const char* END_KICKED = "Владелец ПК отключил сеанс";
inline constexpr const char* END_STOPPED = "Режим обслуживания выключен";
inline constexpr size_t RESUME_TOKEN_LENGTH = 24;
inline constexpr const char* REPLAYED_HANDSHAKE_TEXT = "повтор перехваченного рукопожатия";
inline constexpr const char* GARBAGE_BEFORE_HELLO_TEXT = "Отклонено: вместо приветствия пришли негодные данные";

// Runs the whole session on the calling thread, which it blocks for its length (consent up to
// 90 s, each command up to 240 s). `peer` is the remote address without port, `path` "tcp",
// "lan", "direct" or "relay". The handshake and the hello end by `ticket`'s deadline (without
// one: handshake_total from now). Only a first message that authenticated and was never seen
// before takes `busy` (while it is taken the connection is closed unanswered); `busy` is given
// back on return. False only when the connection was rejected: the handshake failed, the first
// message was replayed (logged as a refusal "Отклонено: <reason>" with the peer as who), or what
// followed it made no message (logged as GARBAGE_BEFORE_HELLO_TEXT with what was wrong); true
// for every other end; a first message that fails the code check is also counted in the
// throttle's wrong codes. A kick or stop ends a running session within a second, whatever the
// helper is sending or failing to read (a write blocked then is cut by closing the transport); a
// message it completes after that is logged as refused, never carried out. A kick or stop made
// before the session's end is recorded leaves no resume, however its link went; a kick made after
// it sends the next resume to the owner.
// The transport is closed on return. Reads and writes `host`'s session, resume, kick, busy, stop
// and throttle.
bool host_session(std::unique_ptr<p2p::Transport> transport, std::string_view peer, std::string_view path,
                  HostShared& host, std::shared_ptr<HandshakeTicket> ticket = nullptr);

// Maintenance mode's admission of a connection from either transport.
using AdmitConnection = std::function<void(const std::shared_ptr<HostShared>& host,
                                           std::unique_ptr<p2p::Transport> transport, std::string peer,
                                           std::string path)>;
// Called once per accepted QUIC stream with the peer's socket address and the path kind.
using QuicConnectionHandler =
    std::function<void(std::unique_ptr<p2p::Transport> transport, const platform::SockAddr& peer, p2p::PathKind path)>;

// A handler holding `host` that hands each stream to `admit` with the peer's IP without port
// (an IPv4-mapped address as IPv4) and the path kind's text. Thread-safe when `admit` is.
QuicConnectionHandler quic_connection_handler(std::shared_ptr<HostShared> host, AdmitConnection admit);

}  // namespace quorvant::remote
