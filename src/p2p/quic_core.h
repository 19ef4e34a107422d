// Inside the QUIC endpoint: the endpoint core (socket, routing table, accept, Retry, sending) and
// one connection's state around its ngtcp2_conn. Everything here runs under the core's lock: the
// receive path, timers and posted tasks take it on the core's strand; a thread that writes to a
// stream, gives credit or asks a question takes it itself and does the work directly, so that a
// request costs no hand-over to the runtime.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "p2p/quic_endpoint.h"
#include "p2p/quic_tls.h"
#include "platform/system_address.h"

namespace quorvant::p2p::detail {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// A one-shot completion run under the core's lock; see quic_await.h for how callers wait for it.
template <class T>
using Done = std::function<void(T)>;

// Bytes of every connection id this endpoint issues.
inline constexpr size_t CID_LENGTH = 16;
// The longest datagram a connection sends: an Ethernet path's 1,500 bytes less the IPv6 and UDP
// headers. Connections start at QUIC's 1,200 and probe the path for more.
inline constexpr size_t MAX_UDP_PAYLOAD = 1452;
// Packets a connection hands to the system in one call: their bytes must stay under the 64 KiB
// of one UDP send, or the system refuses the whole batch.
inline constexpr size_t MAX_BATCH = 60 * 1024 / MAX_UDP_PAYLOAD;

// Bytes of socket buffer asked for each way.
inline constexpr int SOCKET_BUFFER = 4 * 1024 * 1024;
// Bytes a stream keeps queued beyond what is already in packets before a write waits: the writer
// refills while the loop sends, as into a TCP socket's buffer, and a writer slow to wake on a
// busy machine does not leave the congestion window unused (which would also stop its growth).
inline constexpr std::uint64_t SEND_BACKLOG = 1024 * 1024;

enum class ConnState { handshaking, open, closing, draining, ended };

// How a pending handshake goes, worst first (see MAX_PENDING_HANDSHAKES).
enum class PendingStanding { silent, stalled, answering };

// Bytes a reader takes before it gives their flow-control credit back to the peer in one go:
// far below the stream window, so the sender never waits for it, while a small
// request costs the reader no hand-over at all.
inline constexpr size_t CREDIT_STEP = 128 * 1024;

// The received bytes of one stream. The core fills it; the reading thread takes from it
// directly, so a read of bytes already there, or a wait for the next ones, needs no trip through
// the runtime. Thread-safe.
class StreamInbox {
 public:
  // Core side: bytes that arrived in order, with the peer's FIN when `fin`. The reader is not
  // woken yet: announce() does that once per batch of datagrams, so that it wakes to a batch's
  // bytes instead of to each packet's.
  void add(std::span<const std::uint8_t> bytes, bool fin);
  // Wakes a reader waiting for what add() brought.
  void announce();
  // The peer reset its sending half: unread bytes are dropped and `text` answers the reads.
  void reset(const std::string& text);
  // The connection ended with `text`: reads get the bytes already there, then `text`.
  void end(const std::string& text);

  // Reader side: up to `max` bytes in `spare`'s storage, waiting up to `timeout` (none: without
  // limit); a time-out takes nothing. `credit` becomes the bytes whose credit is now due.
  StreamRead take(size_t max, std::optional<std::chrono::nanoseconds> timeout, std::vector<std::uint8_t> spare,
                  size_t& credit);

 private:
  // The answer when nothing is left to read: FIN, reset or end; nullopt while open.
  std::optional<StreamRead> closed_answer() const;

  // Appends `bytes` to the ring, growing it when they do not fit. Under the lock.
  void store(std::span<const std::uint8_t> bytes);
  // Copies `size` unread bytes from the ring's front to `out` and drops them from the ring.
  void pop_into(std::uint8_t* out, size_t size);

  std::mutex lock_;
  std::condition_variable arrived_;
  // The unread bytes, a ring of `size_` bytes from `head_`: one buffer grown to the most that
  // was ever unread (the stream window bounds it), so no byte costs an allocation of its own.
  std::vector<std::uint8_t> ring_;
  size_t head_ = 0;
  size_t size_ = 0;
  bool fin_ = false;
  std::optional<std::string> reset_text_;
  std::optional<std::string> end_text_;
  size_t uncredited_ = 0;
};

// One bidirectional stream's buffers. Received bytes wait in the inbox until the application
// reads them (only then is flow-control credit given back); sent bytes stay until the peer
// acknowledges them.
struct Stream {
  explicit Stream(std::int64_t id) : id(id), inbox(std::make_shared<StreamInbox>()) {}
  const std::int64_t id;

  const std::shared_ptr<StreamInbox> inbox;
  bool fin_received = false;
  // Bytes (and the FIN) of the current batch of datagrams, handed to the inbox in one go after
  // it: the reader, copying out under the inbox's lock, is not met once per packet.
  std::vector<std::uint8_t> staged;
  bool staged_fin = false;
  bool unannounced = false;  // the inbox got bytes or the FIN since its reader was last woken
  bool stop_sent = false;  // we sent STOP_SENDING; the peer answers with RESET_STREAM
  std::optional<std::string> read_error;  // the peer reset its sending half

  std::deque<std::vector<std::uint8_t>> unacked;  // from acked_offset on, written or not
  std::uint64_t acked_offset = 0;                 // everything before it is acknowledged
  size_t acked_front_offset = 0;                  // bytes of unacked.front() acknowledged
  std::uint64_t queued_offset = 0;                // end of everything the application gave
  std::uint64_t written_offset = 0;               // end of what ngtcp2 took into packets
  bool fin_queued = false;
  bool fin_written = false;
  std::optional<std::string> write_error;  // the peer stopped reading, or we reset
  struct WriteWaiter {
    std::uint64_t end_offset;
    Done<StreamWrite> done;
    std::shared_ptr<boost::asio::steady_timer> timer;  // its deadline, cancelled on an answer
  };
  std::deque<WriteWaiter> write_waiters;

  bool wants_to_write() const { return !write_error && (written_offset < queued_offset || (fin_queued && !fin_written)); }
};

struct Conn : std::enable_shared_from_this<Conn> {
  Conn(EndpointCore& core, bool server, const SockAddr& remote);
  ~Conn();

  EndpointCore& core;
  const bool server;
  const SockAddr remote;
  const platform::SystemAddress remote_raw;
  const std::string source;  // remote's IP address as text: what its handshake counts against
  ngtcp2_conn* quic = nullptr;
  TlsSession tls;
  ngtcp2_crypto_conn_ref conn_ref{};
  boost::asio::steady_timer timer;
  ngtcp2_tstamp timer_expiry = UINT64_MAX;  // when the expiry timer is set to fire (none: max)
  ConnState state = ConnState::handshaking;
  bool pending_counted = false;  // counted in the core's pending handshakes
  std::uint64_t pending_order = 0;  // when it was counted: older handshakes give way first
  ngtcp2_tstamp last_heard = 0;      // its start or the latest datagram from its peer
  bool address_validated = false;  // its Initial carried our Retry token: it gives way after those without
  bool alpn_refused = false;
  bool released = false;                 // the last public handle went
  bool close_when_flushed = false;       // released while open: close once the peer has our frames
  std::optional<std::string> end_text;   // set once, when the connection ends
  std::vector<std::uint8_t> close_packet;  // resent while closing
  SockAddr close_to;                       // where the close packet goes
  // The last address destination() looked up; it begins as the remote.
  platform::SystemAddress last_raw;
  SockAddr last_destination;
  int close_resends = 0;
  std::set<std::string> cids;  // routing keys that point here
  bool deadline_passed = false;  // its handshake deadline closed it
  std::vector<Done<QuicAttempt<void>>> handshake_waiters;
  std::vector<std::shared_ptr<boost::asio::steady_timer>> handshake_deadlines;
  std::vector<Done<std::optional<std::string>>> closed_waiters;
  std::map<std::int64_t, std::shared_ptr<Stream>> streams;
  std::mutex inboxes_lock;  // guards `inboxes`, which reading threads look up
  std::map<std::int64_t, std::shared_ptr<StreamInbox>> inboxes;
  std::deque<std::int64_t> incoming_streams;  // opened by the peer, not yet accepted
  std::vector<Done<QuicAttempt<std::int64_t>>> stream_waiters;  // accept or open waits

  // Streams, from the public handles.
  void open_stream(std::chrono::nanoseconds deadline, Done<QuicAttempt<std::int64_t>> done);
  void accept_stream(std::chrono::nanoseconds deadline, Done<QuicAttempt<std::int64_t>> done);
  // How this pending handshake goes at `now`: its peer silent for SILENT_AFTER, stalled after
  // acknowledging our packets, or still answering.
  PendingStanding pending_standing(ngtcp2_tstamp now);
  // The end text with its kind: timed_out when the handshake deadline ended the connection.
  QuicError end_error() const;
  // The inbox of stream `id` for a reading thread; nullptr for a stream that never existed.
  // Thread-safe.
  std::shared_ptr<StreamInbox> inbox(std::int64_t id);
  // Why stream `id` cannot be read: the connection's end text, or that no such stream exists.
  std::string read_failure() const;
  // A reader took `bytes` of stream `id`: their credit goes to the peer.
  void credit(std::int64_t id, size_t bytes);
  void write_stream(std::int64_t id, std::vector<std::uint8_t> bytes, std::chrono::nanoseconds deadline,
                    Done<StreamWrite> done);
  void finish(std::int64_t id);
  void stop_sending(std::int64_t id, std::uint64_t code);
  std::uint64_t rtt_ms();

  // Streams, from ngtcp2's callbacks.
  std::shared_ptr<Stream> stream(std::int64_t id);
  void on_stream_open(std::int64_t id);
  void on_stream_data(std::int64_t id, std::span<const std::uint8_t> bytes, bool fin);
  void on_stream_acked(std::int64_t id, std::uint64_t offset, std::uint64_t length);
  void on_stream_reset(std::int64_t id, std::uint64_t code);
  // The stream closed with `code` while our sending half still had bytes: the peer stopped it.
  void on_stream_stopped(std::int64_t id, std::uint64_t code);
  void on_streams_available();
  // A new stream, readable through inbox().
  void add_stream(std::int64_t id);
  // Moves the stream's staged bytes and FIN into its inbox.
  void hand_over(Stream& stream);
  // Answers write waiters whose bytes ngtcp2 has taken, all but at most SEND_BACKLOG (or all of
  // them with an error).
  void answer_writes(Stream& stream);
  // Every stream waiter fails with the connection's end text.
  void end_streams();
  // Offers stream data to ngtcp2 inside the write loop: the packet size, or 0 when nothing to send.
  // `path` is where the packet goes: a new path of the peer, once it has moved, or the probe of one.
  ngtcp2_ssize write_packet(std::span<std::uint8_t> buffer, ngtcp2_tstamp now, std::set<std::int64_t>& blocked,
                            ngtcp2_path_storage& path);
  // The address `to` names: ngtcp2 sends to a new address of the peer once it moved (its NAT gave
  // it another port) and has validated the path, and probes it before.
  SockAddr destination(const ngtcp2_addr& to);

  // One datagram from the peer; the caller writes once after a batch of them.
  void on_packet(std::span<const std::uint8_t> datagram, const SockAddr& source);
  // What follows a batch of datagrams: the write loop and a released connection's close. The
  // inboxes that got bytes go into `wake`, whose readers the caller wakes once it let the
  // core's lock go (a reader woken under it would block on it as soon as it answers).
  void after_packets(std::vector<std::shared_ptr<StreamInbox>>& wake);
  // Writes what ngtcp2 has to send, then re-arms the expiry timer.
  void write();
  // One pass of the write loop: false when the connection failed or the socket is full.
  bool write_packets();
  // Handles a failing ngtcp2 result: closes, drains or drops with the cause's text.
  void fail(int liberr);
  // Local close with `error` (application or transport) and `text`; enters the closing period.
  void close_with(const ngtcp2_connection_close_error& error, std::string text);
  // Application close (code, reason) by a handle or by the endpoint.
  void close_application(std::uint64_t code, const std::string& reason, std::string text);
  // Marks the end: text logged once, every waiter answered.
  void end(std::string text);
  void handshake_done();
  // The last handle went: an open connection first lets its stream frames (FIN, STOP_SENDING)
  // reach the peer, for at most a few probe time-outs, then closes with code 0.
  void release();
  void close_if_flushed();
  // Closes the connection when its handshake has not completed within `deadline`.
  void wait_handshake_deadline(std::chrono::nanoseconds deadline);
  // The handshake is over either way: its deadline timers go now rather than when they fall due,
  // and with them what they keep of the connection.
  void stop_handshake_deadlines();
  void arm_timer();
  void on_timer();
};

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(SockHandle sock, SockAddr local, std::shared_ptr<TlsCredentials> server,
               std::shared_ptr<TlsCredentials> client, const QuicTimings& timings);

  // Installs the socket sink (a weak reference back to this core).
  void start();

  Strand& strand() { return strand_; }
  // Held while the endpoint's state is read or changed, by whatever thread does it.
  std::mutex& lock() { return *lock_; }
  // `task` made to run under the core's lock. The wrapper keeps the lock alive, not the core.
  template <class F>
  auto guarded(F task) {
    return [lock = lock_, task = std::move(task)](auto&&... args) mutable {
      std::lock_guard held(*lock);
      task(std::forward<decltype(args)>(args)...);
    };
  }
  // `task` run later on the strand, under the core's lock.
  template <class F>
  void post(F task) {
    boost::asio::post(strand_, guarded(std::move(task)));
  }
  // `handler` (of a timer or a socket wait) bound to run on the strand, under the core's lock.
  template <class F>
  auto bind(F handler) {
    return boost::asio::bind_executor(strand_, guarded(std::move(handler)));
  }
  const QuicTimings& timings() const { return timings_; }
  const SockAddr& local_address() const { return local_; }
  const platform::SystemAddress& local_raw() const { return local_raw_; }
  std::atomic<size_t>& pending() { return pending_; }
  // A pending handshake completed or ended. Once the last of a flood of them went, the memory
  // they held goes back to the system.
  void pending_ended();
  size_t connection_count() const { return conns_.size(); }

  // Under the core's lock, from here on.
  void connect(const SockAddr& remote, std::chrono::nanoseconds deadline, Done<QuicAttempt<std::shared_ptr<Conn>>> done);
  void next_incoming(std::optional<std::chrono::nanoseconds> timeout, Done<std::optional<std::shared_ptr<Conn>>> done);
  // Closes every connection and ends the accept waits; later connects fail.
  void shut_down(std::uint64_t code, const std::string& reason);
  // The last endpoint handle went: connections whose own last handle went first may finish
  // flushing their stream frames (bounded), then everything closes and the socket goes;
  // `released` runs after that, under the core's lock.
  void release(std::function<void()> released);
  // A connection ended: a pending release may go on.
  void on_conn_ended();
  bool closed() const { return closed_.has_value(); }

  // Sends one datagram, queueing it while the socket is full. False when it had to be queued.
  bool send(std::span<const std::uint8_t> datagram, const SockAddr& to);
  // The same for datagrams of `segment` bytes back to back (the last may be shorter), given to
  // the system in one call where it can cut them itself.
  bool send_segments(std::span<const std::uint8_t> bytes, size_t segment, const SockAddr& to);
  bool send_blocked() const { return !blocked_.empty(); }
  // `conn` writes again once the queued datagrams are out.
  void write_when_unblocked(const std::shared_ptr<Conn>& conn);

  void route(const std::string& cid, const std::shared_ptr<Conn>& conn);
  void unroute(const std::string& cid);
  // Drops the connection from the table (after its closing or draining period).
  void remove(const std::shared_ptr<Conn>& conn);
  // `conn` entered its closing or draining period. Past MAX_CLOSING_CONNECTIONS in theirs, the one
  // that entered first is dropped early, so that connections that come and go fast hold a
  // bounded amount of state (each keeps its TLS session and ngtcp2 state until it is dropped).
  void closing_started(const std::shared_ptr<Conn>& conn);

 private:
  // The receive path's batch is over: each connection it touched writes once; the inboxes that
  // got bytes go into `wake`.
  void after_batch(std::vector<std::shared_ptr<StreamInbox>>& wake);
  void on_datagram(std::span<const std::uint8_t> datagram, const SockAddr& source, std::set<std::shared_ptr<Conn>>& touched);
  void accept_initial(std::span<const std::uint8_t> datagram, const SockAddr& source, std::set<std::shared_ptr<Conn>>& touched);
  void send_retry(const ngtcp2_pkt_hd& header, const SockAddr& source);
  // Pending handshakes from the address of `source`.
  size_t pending_from(const SockAddr& source) const;
  // Room for one more pending handshake: at MAX_PENDING_HANDSHAKES closes the one choose_eviction
  // picks among the least proved and worst going (see quic_endpoint.h).
  void make_pending_room();
  void send_version_negotiation(const ngtcp2_version_cid& ids, const SockAddr& source);
  std::shared_ptr<Conn> new_server_conn(const ngtcp2_pkt_hd& header, const ngtcp2_cid* original_dcid,
                                        const SockAddr& source);
  void hand_out(const std::shared_ptr<Conn>& conn);
  void finish_release();
  void flush_blocked();

  Strand strand_;
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
  SockHandle sock_;
  const SockAddr local_;
  const platform::SystemAddress local_raw_;
  std::shared_ptr<TlsCredentials> server_credentials_;  // none in the client role
  std::shared_ptr<TlsCredentials> client_credentials_;
  const QuicTimings timings_;
  std::array<std::uint8_t, 32> retry_secret_;

  std::map<std::string, std::shared_ptr<Conn>> routes_;
  std::set<std::shared_ptr<Conn>> conns_;
  std::deque<std::shared_ptr<Conn>> incoming_;
  struct AcceptWaiter {
    std::uint64_t id;
    Done<std::optional<std::shared_ptr<Conn>>> done;
  };
  std::deque<AcceptWaiter> accept_waiters_;
  std::uint64_t next_waiter_id_ = 0;
  std::atomic<size_t> pending_{0};
  std::uint64_t pending_serial_ = 0;
  bool flooded_ = false;  // pending handshakes reached FLOODED_PENDING since the table was last empty
  RateAllowance handshake_starts_{HANDSHAKE_STARTS};
  std::optional<std::string> closed_;

  std::deque<std::weak_ptr<Conn>> closing_;  // in their closing or draining period, oldest first
  // Connections that got datagrams in the receive path's current batch.
  std::set<std::shared_ptr<Conn>> touched_;
  std::optional<std::function<void()>> releasing_;  // set while a release waits for flushes

  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    SockAddr to;
  };
  std::deque<Outgoing> blocked_;
  std::set<std::shared_ptr<Conn>> want_write_;

  friend struct Conn;
};

// Nanoseconds of the steady clock: ngtcp2's timestamps.
ngtcp2_tstamp quic_now();

// The callbacks, settings and transport parameters both roles share.
ngtcp2_callbacks quic_callbacks(bool server);
// The stream callbacks (quic_stream_core.cpp).
void add_stream_callbacks(ngtcp2_callbacks& callbacks);
ngtcp2_settings quic_settings(const QuicTimings& timings);
ngtcp2_transport_params quic_params(const QuicTimings& timings);

// The path between two system addresses; ngtcp2 only reads through its pointers.
ngtcp2_path quic_path(const platform::SystemAddress& local, const platform::SystemAddress& remote);

// Runs `create` (an ngtcp2_conn_*_new call) with the rand callback answering even bytes, so ngtcp2
// never decides to clear the fixed bit (the demultiplexer needs bit 0x40 on every packet).
int without_bit_greasing(const std::function<int()>& create);

// Error texts.
std::string endpoint_closing_text(std::uint64_t code, const std::string& reason);
std::string local_close_text(std::uint64_t code, const std::string& reason);
std::string handshake_deadline_text();
// The text of a stream that was not opened within its deadline.
std::string stream_deadline_text();

}  // namespace quorvant::p2p::detail
