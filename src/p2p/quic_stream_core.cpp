// Streams inside a connection: receive buffers credited back as the application reads, send
// buffers kept until acknowledged, shutdowns in both directions, and the stream side of the
// write loop.
#include <algorithm>
#include <cstring>


#include "p2p/quic_core.h"

namespace quorvant::p2p::detail {
namespace {

// Stream data offered to ngtcp2 per writev call (it takes what fits into one packet).
constexpr size_t MAX_VECS = 16;

std::string stream_gone_text() { return "QUIC: поток уже закрыт"; }

// ngtcp2 hands back the user_data of its connection in every callback; the cast holds only when a
// Conn pointer was registered there.
Conn& conn_of(void* user_data) { return *static_cast<Conn*>(user_data); }

// ngtcp2 reports a stream the peer opened here, not one we open, which is why on_streams_available
// calls add_stream itself. The callbacks return 0 because a nonzero value would make ngtcp2 fail
// the whole connection.
int stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
  conn_of(user_data).on_stream_open(id);
  return 0;
}

int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                     size_t length, void* user_data, void*) {
  // A FIN may come with a length of 0, so the flag travels separately from the bytes.
  conn_of(user_data).on_stream_data(id, {data, length}, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
  return 0;
}

int acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length, void* user_data,
                             void*) {
  conn_of(user_data).on_stream_acked(id, offset, length);
  return 0;
}

int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* user_data, void*) {
  conn_of(user_data).on_stream_reset(id, code);
  return 0;
}

// ngtcp2 0.12 answers a peer's STOP_SENDING with RESET_STREAM by itself and tells us nothing; the
// code shows up here once the stream is closed in both directions.
int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* user_data, void*) {
  if (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) conn_of(user_data).on_stream_stopped(id, code);
  return 0;
}

// The peer raised its limit on our streams, so waiters whose open failed earlier get another try.
int extend_max_local_streams_bidi(ngtcp2_conn*, std::uint64_t, void* user_data) {
  conn_of(user_data).on_streams_available();
  return 0;
}

}  // namespace

void add_stream_callbacks(ngtcp2_callbacks& callbacks) {
  callbacks.stream_open = stream_open;
  callbacks.recv_stream_data = recv_stream_data;
  callbacks.acked_stream_data_offset = acked_stream_data_offset;
  callbacks.stream_reset = stream_reset;
  callbacks.stream_close = stream_close;
  callbacks.extend_max_local_streams_bidi = extend_max_local_streams_bidi;
}

std::shared_ptr<Stream> Conn::stream(std::int64_t id) {
  auto it = streams.find(id);
  return it == streams.end() ? nullptr : it->second;
}

// The inbox is shared between two maps' owners: `inboxes` is guarded by its own lock, so a reader
// can find its inbox there without touching `streams`.
void Conn::add_stream(std::int64_t id) {
  auto s = std::make_shared<Stream>(id);
  {
    std::lock_guard guard(inboxes_lock);
    inboxes.emplace(id, s->inbox);
  }
  streams.emplace(id, std::move(s));
}

// The returned shared pointer keeps the inbox alive after the lock is released.
std::shared_ptr<StreamInbox> Conn::inbox(std::int64_t id) {
  std::lock_guard guard(inboxes_lock);
  auto it = inboxes.find(id);
  return it == inboxes.end() ? nullptr : it->second;
}

std::string Conn::read_failure() const { return end_text.value_or(stream_gone_text()); }

void Conn::on_stream_open(std::int64_t id) {
  add_stream(id);
  // A unidirectional stream gets its state, so its data has a place to go, but is not offered to
  // accept waiters.
  if (!ngtcp2_is_bidi_stream(id)) return;
  incoming_streams.push_back(id);
  on_streams_available();
}

// Waiters for a stream (accept on the host, open on the helper) take what is there now.
void Conn::on_streams_available() {
  // The list is emptied first because waiters that can't be served are pushed back into it during
  // the loop; they keep their order.
  auto waiters = std::exchange(stream_waiters, {});
  for (auto& waiter : waiters) {
    if (server && !incoming_streams.empty()) {
      waiter(incoming_streams.front());
      incoming_streams.pop_front();
    } else if (!server) {
      std::int64_t id;
      // Any failure to open, such as the peer's stream limit being reached, keeps the waiter for
      // the next call.
      if (ngtcp2_conn_open_bidi_stream(quic, &id, nullptr) != 0) {
        stream_waiters.push_back(std::move(waiter));
        continue;
      }
      add_stream(id);
      waiter(id);
    } else {
      stream_waiters.push_back(std::move(waiter));
    }
  }
}

std::string stream_deadline_text() { return "QUIC: поток не открылся за отведённое время"; }

// Both names share one path: the connection's role decides in on_streams_available whether a
// waiter opens a stream or takes one from the peer.
void Conn::open_stream(std::chrono::nanoseconds deadline, Done<QuicAttempt<std::int64_t>> done) {
  accept_stream(deadline, std::move(done));
}

void Conn::accept_stream(std::chrono::nanoseconds deadline, Done<QuicAttempt<std::int64_t>> done) {
  if (end_text) return done(std::unexpected(end_error()));
  stream_waiters.push_back(done);
  // Run right after queueing, since a stream may already be there or may be openable now, with no
  // later event to wake this waiter.
  on_streams_available();
  auto timer = std::make_shared<boost::asio::steady_timer>(core.strand(), deadline);
  // The handler captures the timer's own pointer, which keeps the timer alive until it fires.
  timer->async_wait(core.bind([timer, done](auto ec) {
    if (!ec) done(std::unexpected(QuicError{QuicErrorKind::timed_out, stream_deadline_text()}));
  }));
}

// Copies the bytes, since ngtcp2's pointer is valid only during the callback. They collect in
// `staged` until hand_over passes them on, so data of several callbacks can cross to the reader
// under one lock. fin_received stays set, while staged_fin is cleared at the hand-over.
void Conn::on_stream_data(std::int64_t id, std::span<const std::uint8_t> bytes, bool fin) {
  auto s = stream(id);
  if (!s) return;
  s->fin_received = s->fin_received || fin;
  s->unannounced = true;
  s->staged.insert(s->staged.end(), bytes.begin(), bytes.end());
  s->staged_fin = s->staged_fin || fin;
}

void Conn::hand_over(Stream& s) {
  // A FIN without bytes must still pass, or a reader would go on waiting for the end.
  if (s.staged.empty() && !s.staged_fin) return;
  s.inbox->add(s.staged, s.staged_fin);
  s.staged.clear();
  s.staged_fin = false;
}

// Widens both the stream's and the connection's receive window, as QUIC limits each separately;
// raising just one would in time stall the peer at the other. The write() then lets the new limits
// go out.
void Conn::credit(std::int64_t id, size_t bytes) {
  if (state != ConnState::handshaking && state != ConnState::open) return;
  ngtcp2_conn_extend_max_stream_offset(quic, id, bytes);
  ngtcp2_conn_extend_max_offset(quic, bytes);
  write();
}

void StreamInbox::add(std::span<const std::uint8_t> bytes, bool fin) {
  std::lock_guard guard(lock_);
  // Bytes after a reset are dropped, so the reader gets the reset text and not a stream with a
  // gap.
  if (reset_text_) return;
  fin_ = fin_ || fin;
  store(bytes);
}

// Outside the lock: a reader woken under it would run only to block on the lock, one more
// switch per hand-over.
void StreamInbox::announce() { arrived_.notify_one(); }

void StreamInbox::store(std::span<const std::uint8_t> bytes) {
  // Also keeps the modulo below from dividing by zero while the ring has no storage.
  if (bytes.empty()) return;
  if (size_ + bytes.size() > ring_.size()) {  // grown, with the unread bytes moved to its start
    // With 60,000 unread bytes in a ring of 65,536, adding 10,000 needs 70,000 and gives
    // max(70,000, 131,072, 65,536) = 131,072. Doubling keeps repeated growth cheap.
    std::vector<std::uint8_t> grown(std::max({size_ + bytes.size(), 2 * ring_.size(), size_t{64 * 1024}}));
    size_t unread = size_;
    // Empties the old ring and sets head_ to 0, which fits the new storage; size_ must then be
    // restored.
    pop_into(grown.data(), unread);
    ring_.swap(grown);
    size_ = unread;
  }
  // The free space may wrap. In a ring of 65,536 with head_ 60,000 and size_ 3,000, the tail is
  // 63,000; of 5,000 new bytes 2,536 go there and 2,464 to the start.
  size_t tail = (head_ + size_) % ring_.size();
  size_t first = std::min(bytes.size(), ring_.size() - tail);
  std::memcpy(ring_.data() + tail, bytes.data(), first);
  std::memcpy(ring_.data(), bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
}

// Copies out in up to two pieces, as the unread bytes may wrap. `size` must not exceed size_, or
// stale bytes come out and size_ underflows. Emptying the ring moves head_ back to 0, so the next
// bytes start unwrapped.
void StreamInbox::pop_into(std::uint8_t* out, size_t size) {
  if (size == 0) return;
  size_t first = std::min(size, ring_.size() - head_);
  std::memcpy(out, ring_.data() + head_, first);
  std::memcpy(out + first, ring_.data(), size - first);
  head_ = size == size_ ? 0 : (head_ + size) % ring_.size();
  size_ -= size;
}

void StreamInbox::reset(const std::string& text) {
  {
    std::lock_guard guard(lock_);
    if (!reset_text_) reset_text_ = text;
    // Unread bytes are thrown away here, unlike in end(), where the reader may still take them
    // before it sees the text.
    head_ = 0;
    size_ = 0;
  }
  arrived_.notify_one();
}

void StreamInbox::end(const std::string& text) {
  {
    std::lock_guard guard(lock_);
    if (!end_text_) end_text_ = text;
  }
  arrived_.notify_one();
}

// FIN comes before the connection's end: a stream the peer finished reads as finished even if the
// connection closed afterwards. Call it with lock_ held.
std::optional<StreamRead> StreamInbox::closed_answer() const {
  if (fin_) return StreamRead{StreamOutcome::finished, {}, {}};
  if (reset_text_) return StreamRead{StreamOutcome::failed, {}, *reset_text_};
  if (end_text_) return StreamRead{StreamOutcome::failed, {}, *end_text_};
  return std::nullopt;
}

StreamRead StreamInbox::take(size_t max, std::optional<std::chrono::nanoseconds> timeout,
                             std::vector<std::uint8_t> spare, size_t& credit) {
  credit = 0;
  std::unique_lock guard(lock_);
  // Bytes count before any closing state, so what arrived ahead of a FIN or the connection's end
  // is delivered first.
  auto ready = [&] { return size_ > 0 || closed_answer(); };
  if (!timeout) {
    arrived_.wait(guard, ready);
  } else if (!arrived_.wait_for(guard, *timeout, ready)) {
    return {StreamOutcome::timed_out, {}, {}};  // nothing taken: later bytes stay for the next read
  }
  if (size_ == 0) return *closed_answer();
  std::vector<std::uint8_t> out = std::move(spare);
  out.resize(std::min(max, size_));
  pop_into(out.data(), out.size());
  uncredited_ += out.size();
  // Small reads add up in uncredited_ until they reach CREDIT_STEP, then the whole sum is reported
  // at once. This spares a window update per read; a smaller sum waits for later reads.
  if (uncredited_ >= CREDIT_STEP) credit = std::exchange(uncredited_, 0);
  return {StreamOutcome::data, std::move(out), {}};
}

// Queues the bytes at the stream's end and records the offset at which this write counts as done.
// An empty write adds no chunk but still gets an answer. The chunk is moved into `unacked`, where
// it must stay until acknowledged, because ngtcp2 keeps pointers to it for retransmission.
void Conn::write_stream(std::int64_t id, std::vector<std::uint8_t> bytes, std::chrono::nanoseconds deadline,
                        Done<StreamWrite> done) {
  auto s = stream(id);
  if (!s || s->fin_queued) return done({StreamOutcome::failed, end_text.value_or(stream_gone_text())});
  if (end_text || s->write_error) return done({StreamOutcome::failed, s->write_error ? *s->write_error : *end_text});
  s->queued_offset += bytes.size();
  if (!bytes.empty()) s->unacked.push_back(std::move(bytes));
  s->write_waiters.push_back({s->queued_offset, done, nullptr});
  write();
  answer_writes(*s);
  // Most writes are answered at once; only one that waits gets its deadline.
  if (s->write_waiters.empty()) return;  // answered from the front: a waiter left is this one
  auto timer = std::make_shared<boost::asio::steady_timer>(core.strand(), deadline);
  s->write_waiters.back().timer = timer;
  timer->async_wait(core.bind([done](auto ec) {
    if (!ec) done({StreamOutcome::timed_out, {}});  // the bytes stay queued; part may go out later
  }));
}

// Answers from the front, as end offsets don't decrease: if the first can't be answered, no later
// one can. A write ending at 5,000 with 3,000 written succeeds when SEND_BACKLOG is at least
// 2,000. Success therefore doesn't mean the peer has the bytes.
void Conn::answer_writes(Stream& s) {
  while (!s.write_waiters.empty()) {
    auto& front = s.write_waiters.front();
    if (s.write_error || end_text) {
      front.done({StreamOutcome::failed, s.write_error ? *s.write_error : *end_text});
    } else if (s.written_offset + SEND_BACKLOG >= front.end_offset) {
      front.done({StreamOutcome::data, {}});
    } else {
      return;
    }
    if (front.timer) front.timer->cancel();
    s.write_waiters.pop_front();
  }
}

// ngtcp2 reports acknowledged ranges in order and without overlap, so adding up lengths is enough.
// With chunks of 100 and 50 bytes, an acknowledgement of 120 frees the first and sets
// acked_front_offset to 20 in the second.
void Conn::on_stream_acked(std::int64_t id, std::uint64_t, std::uint64_t length) {
  auto s = stream(id);
  if (!s) return;
  s->acked_offset += length;
  size_t left = length;
  while (left > 0 && !s->unacked.empty()) {
    auto& front = s->unacked.front();
    size_t take = std::min(left, front.size() - s->acked_front_offset);
    s->acked_front_offset += take;
    left -= take;
    if (s->acked_front_offset == front.size()) {
      s->unacked.pop_front();
      s->acked_front_offset = 0;
    }
  }
}

void Conn::on_stream_reset(std::int64_t id, std::uint64_t code) {
  auto s = stream(id);
  if (!s) return;
  s->read_error = "QUIC: партнёр сбросил поток (код " + std::to_string(code) + ")";
  s->staged.clear();
  s->inbox->reset(*s->read_error);
}

void Conn::on_stream_stopped(std::int64_t id, std::uint64_t code) {
  auto s = stream(id);
  // Without anything left to send, the peer's stop costs nothing and is not made an error.
  if (!s || s->write_error || !s->wants_to_write()) return;
  s->write_error = "QUIC: партнёр остановил чтение потока (код " + std::to_string(code) + ")";
  answer_writes(*s);
}

void Conn::finish(std::int64_t id) {
  auto s = stream(id);
  if (!s || s->fin_queued || s->write_error) return;
  // Bars further writes in write_stream; bytes queued earlier still go out, with the FIN behind
  // the last of them.
  s->fin_queued = true;
  write();
}

void Conn::stop_sending(std::int64_t id, std::uint64_t code) {
  auto s = stream(id);
  if (!s || state != ConnState::open) return;
  if (ngtcp2_conn_shutdown_stream_read(quic, id, code) == 0) s->stop_sent = true;
  write();
}

std::uint64_t Conn::rtt_ms() {
  if (!quic) return 0;
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(quic, &stat);
  ngtcp2_duration rtt = stat.latest_rtt > 0 ? stat.smoothed_rtt : stat.latest_rtt;
  // Integer division rounds down: 1,900,000 ns gives 1.
  return rtt / NGTCP2_MILLISECONDS;
}

// Ends every wait on the connection's streams. Staged bytes are handed over before the end text is
// set, so a reader gets them first.
void Conn::end_streams() {
  for (auto& waiter : std::exchange(stream_waiters, {})) waiter(std::unexpected(end_error()));
  for (auto& [id, s] : streams) {
    hand_over(*s);
    if (end_text) s->inbox->end(*end_text);
    answer_writes(*s);
  }
}

// One packet, with stream data when a stream has some and credit for it; streams that are
// blocked go into `blocked` for the rest of this write loop.
ngtcp2_ssize Conn::write_packet(std::span<std::uint8_t> buffer, ngtcp2_tstamp now, std::set<std::int64_t>& blocked,
                                ngtcp2_path_storage& path) {
  // A pass that repeats has either put data into the packet or blocked a stream, so the loop runs
  // out of candidates and ends with a call that carries no stream.
  for (;;) {
    std::shared_ptr<Stream> s;
    for (auto& [id, candidate] : streams) {
      if (candidate->wants_to_write() && !blocked.contains(id)) {
        s = candidate;
        break;
      }
    }
    std::array<ngtcp2_vec, MAX_VECS> vecs;
    size_t count = 0;
    bool all_offered = true;
    if (s) {
      // `unacked` also holds bytes already sent, so the walk starts at the acknowledged offset and
      // skips up to written_offset. With 100 acknowledged, 20 of them in a front chunk of 50, and
      // written_offset 110, the chunk ends at 130, `from` is 30 and the last 20 bytes are offered.
      std::uint64_t offset = s->acked_offset;
      size_t skip_front = s->acked_front_offset;
      for (auto& chunk : s->unacked) {
        std::uint64_t chunk_end = offset + (chunk.size() - skip_front);
        if (chunk_end > s->written_offset) {
          if (count == MAX_VECS) {
            all_offered = false;
            break;
          }
          size_t from = skip_front + (s->written_offset > offset ? s->written_offset - offset : 0);
          vecs[count++] = {chunk.data() + from, chunk.size() - from};
        }
        offset = chunk_end;
        skip_front = 0;
      }
    }
    // FIN fixes the stream's final length, so it must wait while chunks beyond MAX_VECS are left
    // over: with 17 unsent chunks the first call offers 16 and no FIN.
    bool fin = s && s->fin_queued && all_offered;
    // MORE only with stream data: without it ngtcp2 0.12 may hold back handshake data.
    std::uint32_t flags = (s ? NGTCP2_WRITE_STREAM_FLAG_MORE : 0) | (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
    ngtcp2_pkt_info info{};
    ngtcp2_ssize taken = -1;
    auto written = ngtcp2_conn_writev_stream(quic, &path.path, &info, buffer.data(), buffer.size(), &taken, flags,
                                             s ? s->id : -1, vecs.data(), count, now);
    // A count of 0 is valid, for a FIN alone; -1 means no stream frame was written.
    if (s && taken >= 0) {
      s->written_offset += static_cast<std::uint64_t>(taken);
      // ngtcp2 may take fewer bytes than offered and then leaves the FIN out, so it counts as
      // written only when the queue's end was reached.
      if (fin && s->written_offset == s->queued_offset) s->fin_written = true;
      answer_writes(*s);
    }
    // The packet has room left and is unfinished; ngtcp2 must be called again with the same buffer
    // to add more or to complete it.
    if (written == NGTCP2_ERR_WRITE_MORE) continue;
    if (s && (written == NGTCP2_ERR_STREAM_SHUT_WR || written == NGTCP2_ERR_STREAM_NOT_FOUND)) {
      s->write_error = "QUIC: партнёр остановил чтение потока";  // a STOP_SENDING reset it
      answer_writes(*s);
      blocked.insert(s->id);
      continue;
    }
    // Flow control holds this stream back, but others may still have credit, so the packet is
    // tried with them.
    if (s && written == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
      blocked.insert(s->id);
      continue;
    }
    if (written == 0 && s && !blocked.contains(s->id)) {
      blocked.insert(s->id);  // nothing fits now (congestion): let control frames go alone
      continue;
    }
    return written;
  }
}

}  // namespace quorvant::p2p::detail
