// One QUIC connection around its ngtcp2_conn: reading, the write loop, the expiry timer, closing
// and draining, and the texts a connection ends with.
#include <algorithm>
#include <cstring>
#include <utility>

#include "p2p/p2p_log.h"
#include "p2p/quic_core.h"
#include "platform/random.h"

namespace quorvant::p2p::detail {
namespace {

// Close packets answered while closing, so a peer that keeps sending cannot use us as an amplifier.
constexpr int MAX_CLOSE_RESENDS = 8;
// The closing and draining periods last this many probe time-outs (RFC 9000, 10.2).
constexpr int CLOSE_PERIOD_PTOS = 3;
// Write passes in a row while expiries come due between them; then the timer takes over.
constexpr int MAX_WRITE_PASSES = 4;
// The expiry timer may fire this share of its wait late rather than be set anew.
constexpr ngtcp2_tstamp TIMER_SLACK_SHARE = 16;

std::string quoted_reason(const std::string& reason) { return "«" + reason + "»"; }

std::string idle_text() { return "QUIC: соединение закрыто по тайм-ауту простоя"; }

std::string tls_failure_text(std::uint8_t alert, bool from_peer) {
  return std::string("QUIC: рукопожатие TLS не удалось: ") + (from_peer ? "партнёр прислал" : "отправлено") +
         " предупреждение TLS " + tls_alert_text(alert);
}

// What the peer's CONNECTION_CLOSE said.
std::string peer_close_text(const ngtcp2_connection_close_error& error) {
  std::string reason(reinterpret_cast<const char*>(error.reason), error.reasonlen);
  switch (error.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
      return "QUIC: партнёр закрыл соединение (код " + std::to_string(error.error_code) + ", причина " +
             quoted_reason(reason) + ")";
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE:
      return idle_text();
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION:
      return "QUIC: партнёр не поддерживает нашу версию QUIC";
    default:
      if ((error.error_code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
        return tls_failure_text(static_cast<std::uint8_t>(error.error_code & 0xff), true);
      }
      return "QUIC: партнёр закрыл соединение с ошибкой транспорта " + std::to_string(error.error_code) +
             " (причина " + quoted_reason(reason) + ")";
  }
}

// Drops `conn` from its endpoint once its closing or draining period is over. The wait holds the
// endpoint: its last handle may go meanwhile, and an end already queued when the endpoint's
// release cancels the timer still runs after it.
void remove_after_close_period(const std::shared_ptr<Conn>& conn) {
  conn->core.closing_started(conn);
  if (conn->state == ConnState::ended) return;  // dropped early to keep the number bounded
  conn->timer.expires_after(std::chrono::nanoseconds(CLOSE_PERIOD_PTOS * ngtcp2_conn_get_pto(conn->quic)));
  conn->timer.async_wait(conn->core.bind([conn, core = conn->core.shared_from_this()](auto ec) {
    if (!ec) core->remove(conn);
  }));
}

}  // namespace

std::string endpoint_closing_text(std::uint64_t code, const std::string& reason) {
  return "QUIC: конечная точка закрывается (код " + std::to_string(code) + ", причина " + quoted_reason(reason) + ")";
}

std::string local_close_text(std::uint64_t code, const std::string& reason) {
  return "QUIC: соединение закрыто (код " + std::to_string(code) + ", причина " + quoted_reason(reason) + ")";
}

std::string handshake_deadline_text() { return "QUIC: рукопожатие не завершилось за отведённое время"; }

ngtcp2_tstamp quic_now() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

Conn::Conn(EndpointCore& core, bool server, const SockAddr& remote)
    : core(core),
      server(server),
      remote(remote),
      remote_raw(platform::to_system_address(remote)),
      source(remote.ip.to_string()),
      timer(core.strand()),
      close_to(remote),
      last_raw(remote_raw),
      last_destination(remote) {
  conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<Conn*>(ref->user_data)->quic; };
  conn_ref.user_data = this;
}

Conn::~Conn() {
  if (quic) ngtcp2_conn_del(quic);
}

void Conn::on_packet(std::span<const std::uint8_t> datagram, const SockAddr& source) {
  if (state == ConnState::closing) {
    if (close_resends++ < MAX_CLOSE_RESENDS) core.send(close_packet, close_to);
    return;
  }
  if (state != ConnState::handshaking && state != ConnState::open) return;
  auto source_raw = platform::to_system_address(source);
  ngtcp2_path path = quic_path(core.local_raw(), source_raw);
  ngtcp2_pkt_info info{};
  ngtcp2_tstamp now = quic_now();
  last_heard = now;
  int rv = ngtcp2_conn_read_pkt(quic, &path, &info, datagram.data(), datagram.size(), now);
  if (rv != 0) return fail(rv);
}

SockAddr Conn::destination(const ngtcp2_addr& to) {
  if (to.addrlen == 0) return last_destination;
  if (to.addrlen != last_raw.length || std::memcmp(to.addr, last_raw.data(), to.addrlen) != 0) {
    last_raw.length = std::min<std::uint32_t>(to.addrlen, last_raw.storage.size());
    std::memcpy(last_raw.data(), to.addr, last_raw.length);
    last_destination = platform::from_system_address(last_raw);
  }
  return last_destination;
}

void Conn::after_packets(std::vector<std::shared_ptr<StreamInbox>>& wake) {
  for (auto& [id, s] : streams) {
    hand_over(*s);
    if (std::exchange(s->unannounced, false)) wake.push_back(s->inbox);
  }
  write();
  close_if_flushed();
}

// An expiry already due when the packets are out (mostly the pacing gap after them, over by the
// time they are sent) is handled here, not by a timer that would fire at once on another worker.
void Conn::write() {
  for (int pass = 0; pass < MAX_WRITE_PASSES; ++pass) {
    if (state != ConnState::handshaking && state != ConnState::open) return;
    if (!write_packets()) return;
    ngtcp2_tstamp now = quic_now();
    if (ngtcp2_conn_get_expiry(quic) > now) break;
    if (int rv = ngtcp2_conn_handle_expiry(quic, now); rv != 0) return fail(rv);
  }
  arm_timer();
}

bool Conn::write_packets() {
  auto self = shared_from_this();
  if (core.send_blocked()) {
    core.write_when_unblocked(self);
    return false;
  }
  // Packets of one size go to the system together; only the last of a batch may be shorter.
  thread_local std::vector<std::uint8_t> batch(MAX_UDP_PAYLOAD * MAX_BATCH);
  size_t used = 0, segment = 0;
  SockAddr to = remote;  // where the batch goes
  // False when datagrams had to be queued (the socket is full); none is lost either way.
  auto flush = [&] {
    size_t bytes = std::exchange(used, 0);
    return bytes == 0 || core.send_segments({batch.data(), bytes}, segment, to);
  };
  ngtcp2_tstamp now = quic_now();
  std::set<std::int64_t> blocked;
  ngtcp2_path_storage path;
  ngtcp2_path_storage_zero(&path);
  bool sent_all = true;
  while (sent_all) {
    auto written = write_packet({batch.data() + used, MAX_UDP_PAYLOAD}, now, blocked, path);
    if (written < 0) {
      flush();
      fail(static_cast<int>(written));
      return false;
    }
    if (written == 0) break;
    auto size = static_cast<size_t>(written);
    SockAddr packet_to = destination(path.path.remote);
    if (used > 0 && (size > segment || packet_to != to)) {  // it starts the next batch
      size_t kept = used;
      sent_all = flush();
      std::memmove(batch.data(), batch.data() + kept, size);
    }
    if (used == 0) {
      segment = size;
      to = packet_to;
    }
    used += size;
    bool ends_batch = size < segment || used + MAX_UDP_PAYLOAD > batch.size() || !sent_all;
    if (ends_batch && !flush()) sent_all = false;
  }
  if (!flush()) sent_all = false;
  if (!sent_all) core.write_when_unblocked(self);
  // Pacing starts once the handshake is through: before that the only estimate of the round
  // trip is the initial 333 ms, which would hold each flight of the handshake back for ~27 ms.
  if (state == ConnState::open) ngtcp2_conn_update_pkt_tx_time(quic, now);
  return true;
}

void Conn::fail(int liberr) {
  auto self = shared_from_this();
  switch (liberr) {
    case NGTCP2_ERR_DRAINING: {
      ngtcp2_connection_close_error error;
      ngtcp2_conn_get_connection_close_error(quic, &error);
      state = ConnState::draining;
      end(peer_close_text(error));
      return remove_after_close_period(self);
    }
    case NGTCP2_ERR_CLOSING:
      return;
    case NGTCP2_ERR_IDLE_CLOSE:
      end(idle_text());
      return core.remove(self);
    case NGTCP2_ERR_DROP_CONN:
      end("QUIC: соединение отброшено (ошибка протокола)");
      return core.remove(self);
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
      end("QUIC: партнёр не поддерживает нашу версию QUIC");
      return core.remove(self);
    default:
      break;
  }
  ngtcp2_connection_close_error error;
  std::string text;
  if (alpn_refused) {
    constexpr std::uint8_t NO_APPLICATION_PROTOCOL = 120;
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, NO_APPLICATION_PROTOCOL, nullptr, 0);
    text = tls_failure_text(NO_APPLICATION_PROTOCOL, false) + ": партнёр не выбрал протокол " +
           quoted_reason(std::string(QUIC_ALPN));
  } else if (liberr == NGTCP2_ERR_CRYPTO) {
    std::uint8_t alert = ngtcp2_conn_get_tls_alert(quic);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, alert, nullptr, 0);
    text = tls_failure_text(alert, false);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&error, liberr, nullptr, 0);
    text = std::string("QUIC: ошибка соединения: ") + ngtcp2_strerror(liberr);
  }
  close_with(error, std::move(text));
}

void Conn::close_with(const ngtcp2_connection_close_error& error, std::string text) {
  if (state != ConnState::handshaking && state != ConnState::open) return;
  auto self = shared_from_this();
  std::array<std::uint8_t, MAX_UDP_PAYLOAD> buffer;
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  auto written = ngtcp2_conn_write_connection_close(quic, &storage.path, &info, buffer.data(), buffer.size(),
                                                    &error, quic_now());
  // A handshake we accepted and never completed keeps no closing period: its one close packet
  // goes out and its state (TLS session, ngtcp2 buffers) is freed at once, so that a flood of
  // Initials holds no more than the pending handshakes themselves.
  bool half_open = server && state == ConnState::handshaking;
  state = ConnState::closing;
  end(std::move(text));
  if (written > 0) {
    close_packet.assign(buffer.begin(), buffer.begin() + written);
    close_to = destination(storage.path.remote);
    core.send(close_packet, close_to);
  }
  if (written <= 0 || half_open) return core.remove(self);
  remove_after_close_period(self);
}

void Conn::close_application(std::uint64_t code, const std::string& reason, std::string text) {
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_set_application_error(&error, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                      reason.size());
  close_with(error, std::move(text));
}

void Conn::end(std::string text) {
  if (end_text) return;
  end_text = text;
  stop_handshake_deadlines();
  p2p_log(text + " [" + log_address(remote) + "]");
  if (std::exchange(pending_counted, false)) core.pending_ended();
  for (auto& waiter : std::exchange(handshake_waiters, {})) waiter(std::unexpected(end_error()));
  for (auto& waiter : std::exchange(closed_waiters, {})) waiter(text);
  end_streams();
  core.on_conn_ended();
}

PendingStanding Conn::pending_standing(ngtcp2_tstamp now) {
  auto nanoseconds = [](auto duration) {
    return static_cast<ngtcp2_duration>(std::chrono::nanoseconds(duration).count());
  };
  if (now - last_heard > nanoseconds(SILENT_AFTER)) return PendingStanding::silent;
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(quic, &stat);
  if (stat.first_rtt_sample_ts == UINT64_MAX) return PendingStanding::answering;
  ngtcp2_duration allowance = std::max(nanoseconds(STALL_AFTER), STALL_PTOS * ngtcp2_conn_get_pto(quic));
  return now - stat.first_rtt_sample_ts > allowance ? PendingStanding::stalled : PendingStanding::answering;
}

QuicError Conn::end_error() const {
  return {deadline_passed ? QuicErrorKind::timed_out : QuicErrorKind::failed, end_text.value_or("")};
}

void Conn::handshake_done() {
  state = ConnState::open;
  stop_handshake_deadlines();
  if (std::exchange(pending_counted, false)) core.pending_ended();
  for (auto& waiter : std::exchange(handshake_waiters, {})) waiter({});
}

void Conn::wait_handshake_deadline(std::chrono::nanoseconds deadline) {
  auto deadline_timer = std::make_shared<boost::asio::steady_timer>(core.strand(), deadline);
  handshake_deadlines.push_back(deadline_timer);
  deadline_timer->async_wait(core.bind([deadline_timer, weak = weak_from_this()](auto ec) {
    auto self = weak.lock();
    if (ec || !self || self->state != ConnState::handshaking) return;
    self->deadline_passed = true;
    self->close_application(0, "", handshake_deadline_text());
  }));
}

void Conn::stop_handshake_deadlines() {
  for (const auto& deadline : std::exchange(handshake_deadlines, {})) deadline->cancel();
}

// The timer is set anew only for an expiry earlier by more than a sixteenth of the wait: one set
// too early just finds nothing due and sets the next, and one a little late only delays an
// acknowledgement or a probe by as much, while each new setting costs a system call and a
// wake-up of a runtime worker for the cancelled wait (the acknowledgement delay and the probe
// time-out, some 25 ms ahead, move by a round trip on every request and reply).
void Conn::arm_timer() {
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(quic);
  if (expiry == UINT64_MAX) {
    if (std::exchange(timer_expiry, UINT64_MAX) != UINT64_MAX) timer.cancel();
    return;
  }
  if (timer_expiry != UINT64_MAX) {
    ngtcp2_tstamp now = quic_now();
    ngtcp2_tstamp slack = expiry > now ? (expiry - now) / TIMER_SLACK_SHARE : 0;
    if (expiry + slack >= timer_expiry) return;
  }
  timer_expiry = expiry;
  timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
  timer.async_wait(core.bind([weak = weak_from_this()](auto ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    self->timer_expiry = UINT64_MAX;
    self->on_timer();
  }));
}

void Conn::on_timer() {
  if (state != ConnState::handshaking && state != ConnState::open) return;
  int rv = ngtcp2_conn_handle_expiry(quic, quic_now());
  if (rv != 0) return fail(rv);
  write();
  close_if_flushed();
}

void Conn::release() {
  released = true;
  if (state != ConnState::open) return close_application(0, "", local_close_text(0, ""));
  close_when_flushed = true;
  write();
  auto grace = std::make_shared<boost::asio::steady_timer>(
      core.strand(), std::chrono::nanoseconds(CLOSE_PERIOD_PTOS * ngtcp2_conn_get_pto(quic)));
  grace->async_wait(core.bind([grace, self = shared_from_this()](auto ec) {
    if (!ec) self->close_application(0, "", local_close_text(0, ""));
  }));
}

// Flushed: every byte we sent is acknowledged and every STOP_SENDING we sent was answered.
void Conn::close_if_flushed() {
  if (!close_when_flushed || state != ConnState::open) return;
  for (const auto& [id, s] : streams) {
    if (s->wants_to_write() || s->acked_offset < s->queued_offset) return;
    if (s->stop_sent && !s->read_error && !s->fin_received) return;
  }
  close_application(0, "", local_close_text(0, ""));
}

}  // namespace quorvant::p2p::detail
