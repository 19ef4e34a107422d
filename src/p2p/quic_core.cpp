// The endpoint core: the socket sink, routing by connection id, server accept with its cap on
// pending handshakes and Retry, Version Negotiation, client connects and the send queue.
#include <algorithm>
#include <climits>
#include <vector>

#include "p2p/eviction.h"
#include "p2p/net_runtime.h"
#include "p2p/quic_core.h"
#include "platform/heap.h"
#include "platform/random.h"
#include "shell/runtime.h"

namespace quorvant::p2p::detail {
namespace {

namespace asio = boost::asio;

// A Retry token is good for this long (a client answers a Retry within one round trip).
constexpr auto RETRY_TOKEN_LIFETIME = 10s;
// Datagrams queued while the socket is full; beyond it they are dropped and QUIC retransmits.
constexpr size_t MAX_BLOCKED = 1024;
// How long a released endpoint waits for its connections' last stream frames to be acknowledged.
constexpr auto MAX_RELEASE_FLUSH = 2s;
// Bytes of a client's first destination connection id (at least 8, RFC 9000 7.2).
constexpr size_t CLIENT_DCID_LENGTH = 18;
constexpr const char* PENDING_EVICTED_TEXT = "QUIC: рукопожатие уступило место более новому";
// Pending handshakes from which on their end is followed by giving their memory back: a flood's
// thousand handshakes leave the heap fragmented, and its peak would stay with the process.
constexpr size_t FLOODED_PENDING = MAX_PENDING_HANDSHAKES / 4;

// The map key is the id's raw bytes with an explicit length, so ids that contain zero bytes or
// differ only in length stay distinct in routes_.
std::string key_of(const std::uint8_t* data, size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

ngtcp2_cid random_cid(size_t length) {
  ngtcp2_cid cid{};
  cid.datalen = length;
  platform::fill_random({cid.data, length});
  return cid;
}

const ngtcp2_sockaddr* sockaddr_of(const platform::SystemAddress& address) {
  return static_cast<const ngtcp2_sockaddr*>(address.data());
}

}  // namespace

// strand_ is read from `sock` before sock_ takes the handle over, so strand_ has to stay declared
// ahead of sock_. The Retry secret is drawn anew for each core, so a token issued by one endpoint
// does not verify at another.
EndpointCore::EndpointCore(SockHandle sock, SockAddr local, std::shared_ptr<TlsCredentials> server,
                           std::shared_ptr<TlsCredentials> client, const QuicTimings& timings)
    : strand_(sock->strand()),
      sock_(std::move(sock)),
      local_(local),
      local_raw_(platform::to_system_address(local)),
      server_credentials_(std::move(server)),
      client_credentials_(std::move(client)),
      timings_(timings),
      retry_secret_(platform::random_bytes<32>()) {}

// Datagrams are handled as the receive path hands them over, on its own worker, and each
// connection writes (and re-arms its timer) once per batch instead of once per datagram.
void EndpointCore::start() {
  // The socket keeps the sink and the core keeps the socket, so a strong pointer here would be a
  // cycle that only finish_release() breaks.
  std::weak_ptr<EndpointCore> weak = weak_from_this();
  sock_->set_quic_sink(
      [weak](std::span<const std::uint8_t> datagram, const SockAddr& source) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard held(self->lock());
        self->on_datagram(datagram, source, self->touched_);
      },
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Kept per thread so that its capacity is reused from batch to batch. The inboxes are
        // announced after the inner scope ends, so nothing an announcement sets going runs under
        // the endpoint's lock.
        thread_local std::vector<std::shared_ptr<StreamInbox>> wake;
        {
          std::lock_guard held(self->lock());
          self->after_batch(wake);
        }
        for (const auto& inbox : wake) inbox->announce();
        wake.clear();
      });
}

void EndpointCore::after_batch(std::vector<std::shared_ptr<StreamInbox>>& wake) {
  // The set is swapped out before the loop: a connection touched while these write goes into the
  // next batch instead of changing the set under iteration. As it is a set, a connection that got
  // ten datagrams in the batch still writes once.
  for (const auto& conn : std::exchange(touched_, {})) conn->after_packets(wake);
}

void EndpointCore::on_datagram(std::span<const std::uint8_t> datagram, const SockAddr& source,
                               std::set<std::shared_ptr<Conn>>& touched) {
  // finish_release() resets sock_, and a datagram already on its way here after that is ignored.
  if (!sock_) return;
  ngtcp2_version_cid ids;
  // A short header does not carry the length of its connection id, so the decoder has to be told.
  // This works only while every id we issue is CID_LENGTH bytes long.
  int rv = ngtcp2_pkt_decode_version_cid(&ids, datagram.data(), datagram.size(), CID_LENGTH);
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
    if (server_credentials_ && !closed_) send_version_negotiation(ids, source);
    return;
  }
  if (rv != 0) return;
  if (auto it = routes_.find(key_of(ids.dcid, ids.dcidlen)); it != routes_.end()) {
    auto conn = it->second;  // the table may change while the packet is read
    conn->on_packet(datagram, source);
    touched.insert(conn);
    return;
  }
  // An unknown id can only mean a new client. An endpoint without server credentials, or one
  // already closing, drops the datagram without an answer.
  if (server_credentials_ && !closed_) accept_initial(datagram, source, touched);
}

void EndpointCore::accept_initial(std::span<const std::uint8_t> datagram, const SockAddr& source,
                                  std::set<std::shared_ptr<Conn>>& touched) {
  ngtcp2_pkt_hd header;
  if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) return;
  auto source_raw = platform::to_system_address(source);
  std::optional<ngtcp2_cid> original_dcid;
  // A token that does not start with the Retry mark is not rejected; the Initial just counts as
  // coming from an unproven address.
  if (header.token.len > 0 && header.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
    ngtcp2_cid odcid;
    // The token is bound to the client's address, the version, the id our Retry chose (now
    // header.dcid) and its age. Success yields the destination id of the client's very first
    // Initial, which the transport parameters have to repeat.
    if (ngtcp2_crypto_verify_retry_token(&odcid, header.token.base, header.token.len, retry_secret_.data(),
                                         retry_secret_.size(), header.version, sockaddr_of(source_raw),
                                         source_raw.length, &header.dcid,
                                         std::chrono::nanoseconds(RETRY_TOKEN_LIFETIME).count(), quic_now()) != 0) {
      return;  // a forged or stale token: the client starts again without one
    }
    original_dcid = odcid;
  }
  // An address that has not proved itself never takes the place of another handshake from it:
  // Initials in its name cost anyone nothing to send.
  if (!original_dcid && (pending_ > RETRY_PENDING_HANDSHAKES || pending_from(source) >= RETRY_PER_SOURCE))
    return send_retry(header, source);
  // Taken only once a connection is really about to be made, so Initials answered with a Retry or
  // dropped for a bad token do not use up the allowance for handshake starts.
  if (!handshake_starts_.take(std::chrono::steady_clock::now())) return;  // the client sends its Initial again
  // Runs before the new connection exists, so the newcomer is never among the candidates for
  // eviction.
  make_pending_room();
  auto conn = new_server_conn(header, original_dcid ? &*original_dcid : nullptr, source);
  if (!conn) return;
  // Handed out before its first packet is read, so whoever accepts the connection gets it with the
  // handshake still ahead and has to wait for the outcome.
  hand_out(conn);
  conn->on_packet(datagram, source);
  touched.insert(conn);
}

// Returns null when ngtcp2 or TLS refuses. Until conns_.insert nothing else holds the connection,
// so an early return frees it whole, ~Conn deleting the ngtcp2_conn if there is one.
std::shared_ptr<Conn> EndpointCore::new_server_conn(const ngtcp2_pkt_hd& header, const ngtcp2_cid* original_dcid,
                                                    const SockAddr& source) {
  auto conn = std::make_shared<Conn>(*this, true, source);
  ngtcp2_cid scid = random_cid(CID_LENGTH);
  ngtcp2_path path = quic_path(local_raw_, conn->remote_raw);
  ngtcp2_callbacks callbacks = quic_callbacks(true);
  ngtcp2_settings settings = quic_settings(timings_);
  ngtcp2_transport_params params = quic_params(timings_);
  // The client compares these ids with what it saw and drops the connection on a mismatch. Say it
  // first sent to id A and our Retry answered with id B: its second Initial goes to B with A
  // inside the token, so original_dcid must be A and retry_scid B. Without a Retry, header.dcid is
  // itself A.
  params.original_dcid = original_dcid ? *original_dcid : header.dcid;
  if (original_dcid) {
    params.retry_scid = header.dcid;
    params.retry_scid_present = 1;
    settings.token = header.token;  // the address is validated
  }
  params.stateless_reset_token_present = 1;
  platform::fill_random(params.stateless_reset_token);
  int rv = without_bit_greasing([&] {
    return ngtcp2_conn_server_new(&conn->quic, &header.scid, &scid, &path, header.version, &callbacks, &settings,
                                  &params, nullptr, conn.get());
  });
  if (rv != 0) return nullptr;
  auto tls = new_tls_session(TlsRole::server, *server_credentials_, &conn->conn_ref);
  if (!tls) return nullptr;
  conn->tls = std::move(*tls);
  ngtcp2_conn_set_tls_native_handle(conn->quic, conn->tls.get());
  ngtcp2_conn_set_keep_alive_timeout(conn->quic, static_cast<ngtcp2_duration>(timings_.keep_alive.count()));
  conns_.insert(conn);
  // The client goes on using the id it made up until it has seen our scid, so both lead here;
  // otherwise a repeated Initial would start a second connection. The copies in conn->cids let
  // remove() find the routes again.
  for (const auto& cid : {header.dcid, scid}) {
    conn->cids.insert(key_of(cid.data, cid.datalen));
    route(key_of(cid.data, cid.datalen), conn);
  }
  // Pairs with ++pending_ below. handshake_done() and end() both clear the flag by exchange, so
  // the count goes down once per connection whichever comes first.
  conn->pending_counted = true;
  conn->pending_order = ++pending_serial_;
  // No packet has been read yet; without a starting value pending_standing() would have no moment
  // to measure the silence from.
  conn->last_heard = quic_now();
  conn->address_validated = original_dcid != nullptr;
  if (++pending_ >= FLOODED_PENDING) flooded_ = true;
  conn->wait_handshake_deadline(PENDING_DEADLINE);
  return conn;
}

// Compares the address without the port, so all clients behind one address share the
// RETRY_PER_SOURCE allowance. It walks every connection of the endpoint.
size_t EndpointCore::pending_from(const SockAddr& source) const {
  return static_cast<size_t>(std::count_if(conns_.begin(), conns_.end(), [&](const auto& conn) {
    return conn->pending_counted && conn->remote.ip == source.ip;
  }));
}

// At the cap, closes one pending handshake. Only those that proved least compete: with proofs 0, 1
// and 0, the two zeros become candidates and the validated one is left alone. Since the proof is 1
// plus the standing's number, the order of PendingStanding's enumerators decides who goes first.
void EndpointCore::make_pending_room() {
  if (pending_ < MAX_PENDING_HANDSHAKES) return;
  ngtcp2_tstamp now = quic_now();
  // What each proved: 0 no address, then by how it goes on its own path.
  auto proof = [now](Conn& conn) {
    return conn.address_validated ? 1 + static_cast<int>(conn.pending_standing(now)) : 0;
  };
  // Raw pointers are enough here: conns_ keeps the connections alive, and nothing is removed
  // before the victim is closed at the very end.
  std::vector<std::pair<Conn*, int>> pending;
  pending.reserve(pending_);
  int least = INT_MAX;
  for (const auto& conn : conns_) {
    if (!conn->pending_counted) continue;
    pending.emplace_back(conn.get(), proof(*conn));
    least = std::min(least, pending.back().second);
  }
  std::erase_if(pending, [least](const auto& entry) { return entry.second != least; });
  std::vector<EvictionCandidate> candidates;
  candidates.reserve(pending.size());
  // Candidates are built in the order of `pending`, so the index that choose_eviction returns fits
  // both lists. Closing a half-open server connection removes it at once, so its place is free
  // when this returns.
  for (const auto& [conn, proved] : pending) candidates.push_back({conn->source, proved, conn->pending_order, false});
  if (auto victim = choose_eviction(candidates)) pending[*victim].first->close_application(0, "", PENDING_EVICTED_TEXT);
}

void EndpointCore::pending_ended() {
  // The flag is tested and cleared only when the count reaches zero, so after a flood the memory
  // is given back once, by the last handshake to end, and not at every dip.
  if (--pending_ > 0 || !std::exchange(flooded_, false)) return;
  shell::spawn_blocking([] { platform::give_free_memory_back(); });
}

// Keeps no state for the client: its address and original id travel in the token, and
// accept_initial() checks them when they come back. The client must address its next Initial to
// retry_scid.
void EndpointCore::send_retry(const ngtcp2_pkt_hd& header, const SockAddr& source) {
  auto source_raw = platform::to_system_address(source);
  ngtcp2_cid retry_scid = random_cid(CID_LENGTH);
  std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token;
  auto token_length = ngtcp2_crypto_generate_retry_token(token.data(), retry_secret_.data(), retry_secret_.size(),
                                                         header.version, sockaddr_of(source_raw), source_raw.length,
                                                         &retry_scid, &header.dcid, quic_now());
  if (token_length < 0) return;
  std::array<std::uint8_t, MAX_UDP_PAYLOAD> packet;
  auto written = ngtcp2_crypto_write_retry(packet.data(), packet.size(), header.version, &header.scid, &retry_scid,
                                           &header.dcid, token.data(), static_cast<size_t>(token_length));
  if (written > 0) send({packet.data(), static_cast<size_t>(written)}, source);
}

void EndpointCore::send_version_negotiation(const ngtcp2_version_cid& ids, const SockAddr& source) {
  std::array<std::uint8_t, MAX_UDP_PAYLOAD> packet;
  std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
  std::uint8_t unused;
  platform::fill_random({&unused, 1});
  // The ids are swapped, the client's source id becoming the destination, so that the client
  // recognises the answer as its own. The first byte is random apart from 0x40, which is forced
  // on.
  auto written = ngtcp2_pkt_write_version_negotiation(packet.data(), packet.size(), unused | 0x40, ids.scid,
                                                      ids.scidlen, ids.dcid, ids.dcidlen, versions, 1);
  if (written > 0) send({packet.data(), static_cast<size_t>(written)}, source);
}

// `done` runs once: directly when the connection cannot be set up, otherwise from the handshake
// waiter, with the connection on success or the error it ended with.
void EndpointCore::connect(const SockAddr& remote, std::chrono::nanoseconds deadline,
                           Done<QuicAttempt<std::shared_ptr<Conn>>> done) {
  auto failed = [](std::string text) { return std::unexpected(QuicError{QuicErrorKind::failed, std::move(text)}); };
  if (closed_) return done(failed(*closed_));
  auto conn = std::make_shared<Conn>(*this, false, remote);
  ngtcp2_cid dcid = random_cid(CLIENT_DCID_LENGTH);
  ngtcp2_cid scid = random_cid(CID_LENGTH);
  ngtcp2_path path = quic_path(local_raw_, conn->remote_raw);
  ngtcp2_callbacks callbacks = quic_callbacks(false);
  ngtcp2_settings settings = quic_settings(timings_);
  ngtcp2_transport_params params = quic_params(timings_);
  int rv = without_bit_greasing([&] {
    return ngtcp2_conn_client_new(&conn->quic, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings,
                                  &params, nullptr, conn.get());
  });
  if (rv != 0) return done(failed(std::string("QUIC: не удалось создать соединение: ") + ngtcp2_strerror(rv)));
  auto tls = new_tls_session(TlsRole::client, *client_credentials_, &conn->conn_ref);
  if (!tls) return done(failed(tls.error()));
  conn->tls = std::move(*tls);
  ngtcp2_conn_set_tls_native_handle(conn->quic, conn->tls.get());
  ngtcp2_conn_set_keep_alive_timeout(conn->quic, static_cast<ngtcp2_duration>(timings_.keep_alive.count()));
  conns_.insert(conn);
  // Only our own id is routed, since the server's packets carry it as their destination. The
  // random dcid serves just the packets we send.
  conn->cids.insert(key_of(scid.data, scid.datalen));
  route(key_of(scid.data, scid.datalen), conn);
  // The waiter holds its own connection, a cycle that lasts until handshake_done() or end() takes
  // the waiters out of the list.
  conn->handshake_waiters.push_back([conn, done](QuicAttempt<void> result) {
    if (!result) return done(std::unexpected(result.error()));
    done(conn);
  });
  conn->wait_handshake_deadline(deadline);
  // Comes last because this first write may already fail and end the connection, and the waiter
  // must be in place to pass that on.
  conn->write();
}

void EndpointCore::next_incoming(std::optional<std::chrono::nanoseconds> timeout,
                                 Done<std::optional<std::shared_ptr<Conn>>> done) {
  if (!incoming_.empty()) {
    auto conn = std::move(incoming_.front());
    incoming_.pop_front();
    return done(conn);
  }
  if (closed_ || !server_credentials_) return done(std::nullopt);
  // The time-out finds its waiter by id, as positions shift when earlier ones are served. If the
  // id is gone, a connection was handed out in time and the timer does nothing.
  std::uint64_t id = next_waiter_id_++;
  accept_waiters_.push_back({id, done});
  if (!timeout) return;
  auto timer = std::make_shared<asio::steady_timer>(strand_, *timeout);
  timer->async_wait(bind([timer, id, weak = weak_from_this()](auto ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    auto& waiters = self->accept_waiters_;
    auto it = std::find_if(waiters.begin(), waiters.end(), [id](const AcceptWaiter& w) { return w.id == id; });
    if (it == waiters.end()) return;
    // Taken out of the queue before it is called, so the callback may ask for the next connection
    // straight away.
    auto waiter = std::move(it->done);
    waiters.erase(it);
    waiter(std::nullopt);
  }));
}

// The longest waiting caller is served first. Connections queue only while nobody waits, and
// callers wait only while no connection is queued, so at most one of the two queues holds
// anything.
void EndpointCore::hand_out(const std::shared_ptr<Conn>& conn) {
  if (accept_waiters_.empty()) return incoming_.push_back(conn);
  auto waiter = std::move(accept_waiters_.front().done);
  accept_waiters_.pop_front();
  waiter(conn);
}

void EndpointCore::shut_down(std::uint64_t code, const std::string& reason) {
  if (closed_) return;
  // Set before anything is closed, so that callbacks run below cannot start or accept a connection
  // on an endpoint going down.
  closed_ = endpoint_closing_text(code, reason);
  // Iterates over a copy, because closing a connection may remove it from conns_ on the spot.
  for (const auto& conn : std::vector(conns_.begin(), conns_.end())) conn->close_application(code, reason, *closed_);
  incoming_.clear();
  for (auto& waiter : std::exchange(accept_waiters_, {})) waiter.done(std::nullopt);
}

void EndpointCore::release(std::function<void()> released) {
  releasing_ = std::move(released);
  // Only connections released by their owner and still open are worth waiting for; shut_down()
  // closes the others without delay.
  bool flushing = std::any_of(conns_.begin(), conns_.end(), [](const auto& conn) {
    return conn->close_when_flushed && conn->state == ConnState::open;
  });
  if (!flushing) return finish_release();
  auto cap = std::make_shared<asio::steady_timer>(strand_, MAX_RELEASE_FLUSH);
  // Holds the core until the cap expires, even if the release finishes sooner; the late call then
  // finds releasing_ empty and returns.
  cap->async_wait(bind([cap, self = shared_from_this()](auto) { self->finish_release(); }));
}

void EndpointCore::on_conn_ended() {
  if (!releasing_) return;
  // Later, so that the connection that ended can still send its close packet.
  post([self = shared_from_this()] {
    bool flushing = std::any_of(self->conns_.begin(), self->conns_.end(), [](const auto& conn) {
      return conn->close_when_flushed && conn->state == ConnState::open;
    });
    if (!flushing) self->finish_release();
  });
}

void EndpointCore::finish_release() {
  if (!releasing_ || !sock_) return;
  // Needs sock_ still in place, since the close packets go out here. Each connection that ends
  // posts another check through on_conn_ended(), which finds the release already done.
  shut_down(0, "");
  for (const auto& conn : conns_) conn->timer.cancel();
  conns_.clear();
  routes_.clear();
  want_write_.clear();
  closing_.clear();
  touched_.clear();
  blocked_.clear();
  sock_->set_quic_sink(nullptr);
  sock_.reset();
  // Moved out and cleared first, so the endpoint is fully taken down before the owner's callback
  // runs.
  auto released = std::move(*releasing_);
  releasing_.reset();
  if (released) released();
}

bool EndpointCore::send(std::span<const std::uint8_t> datagram, const SockAddr& to) {
  return send_segments(datagram, datagram.size(), to);
}

// Returns false when the socket is full and the rest went to the queue. With 5600 bytes in
// segments of 1200 and 2400 sent, datagrams of 1200, 1200 and 800 are queued. While older ones
// wait, nothing is sent directly, which keeps the order.
bool EndpointCore::send_segments(std::span<const std::uint8_t> bytes, size_t segment, const SockAddr& to) {
  if (!sock_) return true;
  size_t sent = 0;
  if (blocked_.empty()) {
    auto done = sock_try_send_segments(*sock_, bytes, segment, to);
    if (done) sent = *done;
    if (sent == bytes.size() || (!done && done.error().kind != platform::IoErrorKind::would_block))
      return true;  // other failures: QUIC resends
    // Reached only when the queue was empty. Later calls find it filled and rely on this wait, so
    // they do not add their own.
    sock_->when_writable([weak = weak_from_this()](bool) {
      if (auto self = weak.lock()) self->post([self] { self->flush_blocked(); });
    });
  }
  for (size_t at = sent; at < bytes.size() && blocked_.size() < MAX_BLOCKED; at += segment) {
    auto datagram = bytes.subspan(at, std::min(segment, bytes.size() - at));
    blocked_.push_back({{datagram.begin(), datagram.end()}, to});
  }
  return false;
}

void EndpointCore::flush_blocked() {
  // A datagram that fails for a reason other than a full socket is dropped like a sent one, so one
  // bad destination cannot hold up the queue.
  while (!blocked_.empty() && sock_) {
    auto sent = sock_try_send(*sock_, blocked_.front().bytes, blocked_.front().to);
    if (!sent && sent.error().kind == platform::IoErrorKind::would_block) {
      sock_->when_writable([weak = weak_from_this()](bool) {
        if (auto self = weak.lock()) self->post([self] { self->flush_blocked(); });
      });
      return;
    }
    blocked_.pop_front();
  }
  // Swapped out first: a connection whose write fills the socket again puts itself back for the
  // next round.
  for (const auto& conn : std::exchange(want_write_, {})) conn->write();
}

void EndpointCore::write_when_unblocked(const std::shared_ptr<Conn>& conn) { want_write_.insert(conn); }

void EndpointCore::route(const std::string& cid, const std::shared_ptr<Conn>& conn) { routes_[cid] = conn; }

void EndpointCore::unroute(const std::string& cid) { routes_.erase(cid); }

void EndpointCore::closing_started(const std::shared_ptr<Conn>& conn) {
  closing_.push_back(conn);
  if (closing_.size() <= MAX_CLOSING_CONNECTIONS) return;
  // Entries are weak and stay behind when a closing period ends normally, so the dead ones are
  // swept before any live connection is cut short.
  std::erase_if(closing_, [&](const std::weak_ptr<Conn>& entry) {
    auto held = entry.lock();
    return !held || !conns_.contains(held);
  });
  while (closing_.size() > MAX_CLOSING_CONNECTIONS) {
    // The front entered its closing period first and so has the least of it left to lose.
    auto oldest = closing_.front().lock();
    closing_.pop_front();
    if (oldest) remove(oldest);
  }
}

void EndpointCore::remove(const std::shared_ptr<Conn>& conn) {
  for (const auto& cid : conn->cids) {
    // route() overwrites, so an id may by now belong to another connection; only routes still
    // pointing to this one are erased.
    if (auto it = routes_.find(cid); it != routes_.end() && it->second == conn) routes_.erase(it);
  }
  conns_.erase(conn);
  want_write_.erase(conn);
  conn->timer.cancel();
  // Has an effect only if nothing ended the connection before; callers with a better text call
  // end() first, and the first text stays.
  conn->end("QUIC: соединение закрыто");
  conn->state = ConnState::ended;
}

}  // namespace quorvant::p2p::detail
