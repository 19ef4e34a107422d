// The QUIC endpoint on the shared socket: ngtcp2 connections in both roles, routed by connection
// id, with TLS 1.3 through GnuTLS (ALPN "quorvant-service-2", a self-signed server certificate per
// setup, AnyCert on the client). Every ngtcp2 call of one endpoint runs under one lock: on the
// network runtime, or on the thread of a stream write or read that does its part directly.
// Handles are shared and may be released on any thread: the last connection
// handle closes its connection (code 0, empty reason) unless it was closed; the last endpoint
// handle closes every connection and lets the socket go. Blocking members wait on the runtime
// and abort when called on one of its workers; the async_ members run on the runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>  // before Asio's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include "p2p/rate_allowance.h"
#include "p2p/sock.h"

namespace quorvant::p2p {

using namespace std::chrono_literals;

// The endpoint's timings; the defaults are the protocol's, tests shorten them.
struct QuicTimings {
  std::chrono::nanoseconds idle_timeout = 30s;    // max_idle_timeout, both roles
  std::chrono::nanoseconds keep_alive = 10s;      // a PING after this much quiet
  std::chrono::nanoseconds write_deadline = 30s;  // one whole stream write
};

// Server connections whose handshake has not completed (pending). Above RETRY_PENDING_HANDSHAKES,
// or from a source address that holds RETRY_PER_SOURCE already, an Initial without a valid token
// gets a Retry. At most HANDSHAKE_STARTS begin a second, whoever sends them: past that an Initial
// is dropped, and its client sends it again. At most MAX_PENDING_HANDSHAKES are kept, and a new
// one closes one of them, judged by what each proved and how it goes on its own path, never by
// age alone: first one without a proved address, then one whose peer went silent (nothing heard
// from it for SILENT_AFTER: longer than a client waits to send its Initial again when our answer
// was lost, and than a round trip over a second), then one that stalled (its peer acknowledged
// our packets, so it has what it needs to finish, yet has not finished within STALL_PTOS of its
// own probe time-outs, and at least STALL_AFTER), and only when none of those is left, one whose
// peer is still answering. Among equals the busiest source's, oldest first, ties at random.
// Starts at their bound leave handshakes SILENT_AFTER to go silent before a newer one needs their
// place, so a helper still trying is never closed for attackers. Each is closed when it has not
// completed within PENDING_DEADLINE.
inline constexpr size_t MAX_PENDING_HANDSHAKES = 896;
inline constexpr size_t RETRY_PENDING_HANDSHAKES = 8;
inline constexpr size_t RETRY_PER_SOURCE = 4;
inline constexpr std::chrono::seconds PENDING_DEADLINE{10};
inline constexpr std::chrono::seconds SILENT_AFTER{2};
inline constexpr std::chrono::seconds STALL_AFTER{1};
inline constexpr int STALL_PTOS = 3;
inline constexpr RateBound HANDSHAKE_STARTS{400, 64};
static_assert((MAX_PENDING_HANDSHAKES - HANDSHAKE_STARTS.burst) * 1000 / HANDSHAKE_STARTS.per_second >=
                  std::chrono::milliseconds(SILENT_AFTER).count(),
              "handshakes started at the bound must have gone silent before their places are needed");
// A handshake that never completed is freed as soon as it ends. Other connections keep their
// state through a closing or draining period (three probe time-outs) to answer with their close
// packet; past MAX_CLOSING_CONNECTIONS of them the one closed first is freed early.
inline constexpr size_t MAX_CLOSING_CONNECTIONS = 64;

template <class T>
using QuicResult = std::expected<T, std::string>;

// Why a connect, a handshake or a stream wait failed: its deadline passed first, or anything else
// (the text says what). Code branches on the kind; the text is for people.
enum class QuicErrorKind { timed_out, failed };
struct QuicError {
  QuicErrorKind kind = QuicErrorKind::failed;
  std::string text;
};
std::ostream& operator<<(std::ostream& out, const QuicError& error);
template <class T>
using QuicAttempt = std::expected<T, QuicError>;

// What a stream read gave: bytes, nothing before the time-out, the peer's FIN, or an error text.
enum class StreamOutcome { data, timed_out, finished, failed };
struct StreamRead {
  StreamOutcome outcome;
  std::vector<std::uint8_t> bytes;  // data: what arrived (at most the asked size)
  std::string error;                // failed: the cause
};
// A stream write: data when ngtcp2 took every byte, timed_out, or failed with the cause.
struct StreamWrite {
  StreamOutcome outcome;
  std::string error;
};

class TlsCredentials;
namespace detail {
class EndpointCore;
struct Conn;
struct WriteAhead;
}  // namespace detail

class QuicConnection;
using QuicConnHandle = std::shared_ptr<QuicConnection>;

class QuicEndpoint {
 public:
  explicit QuicEndpoint(std::shared_ptr<detail::EndpointCore> core) : core_(std::move(core)) {}
  // Closes every connection (code 0, empty reason) and releases the socket; off the runtime it
  // waits until that is done, so the port is free once the caller's own socket handles are gone.
  ~QuicEndpoint();
  QuicEndpoint(const QuicEndpoint&) = delete;
  QuicEndpoint& operator=(const QuicEndpoint&) = delete;

  // A client connection to `remote` once its handshake completed within `deadline`; else the
  // cause's text (time-out, TLS alert, closed by the peer, endpoint closing).
  boost::asio::awaitable<QuicAttempt<QuicConnHandle>> async_connect(SockAddr remote, std::chrono::nanoseconds deadline);
  QuicAttempt<QuicConnHandle> connect(const SockAddr& remote, std::chrono::nanoseconds deadline);

  // The next connection a client opened (server role), before its handshake completes; nullopt
  // when the endpoint closes or `timeout` passes first. A client-role endpoint never has one.
  boost::asio::awaitable<std::optional<QuicConnHandle>> async_next_incoming(std::optional<std::chrono::nanoseconds> timeout);
  std::optional<QuicConnHandle> next_incoming(std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

  // Closes every connection with `code` and `reason` and ends the accept waits; later connects
  // fail. The socket stays until the last handle goes.
  void close(std::uint64_t code, std::string reason);

  // Server connections whose handshake has not completed yet. Thread-safe.
  size_t pending_handshakes() const;
  // Connections whose state the endpoint holds: handshaking, open, or in their closing period
  // (a handshake that never completed has none). Thread-safe.
  size_t connections() const;
  // The address the socket is bound to.
  SockAddr local_address() const;

 private:
  std::shared_ptr<detail::EndpointCore> core_;
};

using QuicEndpointHandle = std::shared_ptr<QuicEndpoint>;

class QuicConnection {
 public:
  QuicConnection(std::shared_ptr<detail::EndpointCore> core, std::shared_ptr<detail::Conn> conn);
  // The last handle: closes the connection with code 0 and an empty reason unless already closed.
  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  // Success once the handshake completed (at once when it already has); the cause's text when
  // the connection ended first or `deadline` passed (the connection is then closed).
  boost::asio::awaitable<QuicAttempt<void>> async_wait_handshake(std::chrono::nanoseconds deadline);
  QuicAttempt<void> wait_handshake(std::chrono::nanoseconds deadline);

  // Closes the connection with an application error `code` and `reason`; a second close does nothing.
  void close(std::uint64_t code, std::string reason);

  // The text the connection ended with, once it has ended within `timeout`; else nullopt.
  boost::asio::awaitable<std::optional<std::string>> async_wait_closed(std::optional<std::chrono::nanoseconds> timeout);
  std::optional<std::string> wait_closed(std::optional<std::chrono::nanoseconds> timeout);

  // A bidirectional stream: opened by us (the helper side) or the first one the peer opened (the
  // host side), within `deadline`; else the cause's text.
  QuicAttempt<std::int64_t> open_stream(std::chrono::nanoseconds deadline);
  QuicAttempt<std::int64_t> accept_stream(std::chrono::nanoseconds deadline);
  boost::asio::awaitable<QuicAttempt<std::int64_t>> async_accept_stream(std::chrono::nanoseconds deadline);
  // Up to `max` received bytes of stream `id`, waiting up to `timeout` (none: without limit). A
  // time-out takes nothing: bytes that come later stay for the next read. The bytes read are
  // credited back to the peer, in steps of CREDIT_STEP. Bytes already received are taken without
  // a trip through the runtime. `spare`, a buffer the caller is done with, carries the bytes
  // back, so that a stream read chunk after chunk does not allocate each time.
  StreamRead read(std::int64_t id, size_t max, std::optional<std::chrono::nanoseconds> timeout,
                  std::vector<std::uint8_t> spare = {});
  // Queues all of `bytes` and waits until ngtcp2 has taken them into packets (flow control
  // permitting) or `deadline` passes (timed_out; part of them may still go out). As with a
  // socket's send buffer, a write that fits in the room left beside the earlier unanswered ones
  // returns at once; a failure of such a write is the answer to every later write of the stream.
  StreamWrite write(std::int64_t id, std::span<const std::uint8_t> bytes, std::chrono::nanoseconds deadline);
  // FIN after the bytes written so far; STOP_SENDING with `code`. Neither waits.
  void finish(std::int64_t id);
  void stop_sending(std::int64_t id, std::uint64_t code);
  // Whole milliseconds of the smoothed round-trip time once a sample exists, else the latest sample.
  std::uint64_t rtt_ms();
  // The endpoint's timings (a stream write's deadline among them).
  const QuicTimings& timings() const;

  // The peer's address in canonical form (IPv4 for an IPv4-mapped one).
  const SockAddr& remote_address() const { return remote_; }

  detail::EndpointCore& core() const { return *core_; }
  const std::shared_ptr<detail::Conn>& conn() const { return conn_; }

 private:
  std::shared_ptr<detail::EndpointCore> core_;
  std::shared_ptr<detail::Conn> conn_;
  SockAddr remote_;
  std::shared_ptr<detail::WriteAhead> write_ahead_;
};


// The endpoint on `sock` with the protocol's timings: server role with a fresh certificate, or
// client role. Error: the failing step's text (certificate, TLS configuration, QUIC
// configuration, the socket's local address).

QuicResult<QuicEndpointHandle> quic_endpoint_setup(SockHandle sock, bool server);
QuicResult<QuicEndpointHandle> quic_endpoint_setup(SockHandle sock, bool server, const QuicTimings& timings);
// The same from given server credentials (none: client role), so tests can present other
// certificates.
QuicResult<QuicEndpointHandle> quic_endpoint_from_parts(SockHandle sock, std::shared_ptr<TlsCredentials> server,
                                                        const QuicTimings& timings);

}  // namespace quorvant::p2p
