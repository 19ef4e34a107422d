// The endpoint's public handles and its setup.
#include "p2p/quic_endpoint.h"

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include <boost/asio/bind_executor.hpp>

#include "core/try.h"
#include "p2p/net_runtime.h"
#include "p2p/quic_await.h"

namespace quorvant::p2p {

namespace asio = boost::asio;
using detail::Conn;
using detail::ConnState;
using detail::Done;
using detail::on_strand;

namespace {

std::string gone_text() { return "QUIC: конечная точка закрыта"; }
std::unexpected<QuicError> gone() { return std::unexpected(QuicError{QuicErrorKind::failed, gone_text()}); }

// Runs `start(done)` on the core's strand and waits for the value from an ordinary thread.
template <class T, class Start>
asio::awaitable<T> on_core(std::shared_ptr<detail::EndpointCore> core, T fallback, Start start) {
  auto operation = on_strand<T>(std::move(core), std::move(fallback), std::move(start));
  auto result = co_await std::move(operation);
  co_return result;
}

// Runs `start(done)` under the core's lock on the calling (ordinary) thread and waits for the
// value: no task on the runtime and no hand-over, as every stream write of a session passes
// here; only an answer that is not there at once comes from the runtime. A dropped `done`
// answers `fallback`.
template <class T, class Start>
T wait_on_core(const std::shared_ptr<detail::EndpointCore>& core, T fallback, Start start) {
  if (on_p2p_runtime_worker()) detail::blocked_on_worker();
  struct Slot {
    // The waiter is woken after the lock is let go, so that it does not wake only to block on it.
    void finish(T value) {
      {
        std::lock_guard guard(lock);
        if (result) return;
        result.emplace(std::move(value));
      }
      done.notify_one();
    }
    std::mutex lock;
    std::condition_variable done;
    std::optional<T> result;
  };
  // Held by every copy of `done`: when the last goes unanswered, the caller gets the fallback.
  struct Answer {
    Answer(std::shared_ptr<Slot> slot, T fallback) : slot(std::move(slot)), fallback(std::move(fallback)) {}
    ~Answer() { slot->finish(std::move(fallback)); }
    std::shared_ptr<Slot> slot;
    T fallback;
  };
  auto slot = std::make_shared<Slot>();
  {
    auto answer = std::make_shared<Answer>(slot, std::move(fallback));
    std::lock_guard held(core->lock());
    start(Done<T>([answer = std::move(answer)](T value) { answer->slot->finish(std::move(value)); }));
  }
  std::unique_lock guard(slot->lock);
  slot->done.wait(guard, [&] { return slot->result.has_value(); });
  return std::move(*slot->result);
}

}  // namespace

namespace detail {

// The writes a connection handle queued without waiting for their answer: their bytes, and the
// first failure of each stream, which answers that stream's later writes.
struct WriteAhead {
  std::mutex lock;
  size_t unanswered = 0;
  std::map<std::int64_t, StreamWrite> failed;

  // The answer to a queued write of `size` bytes on stream `id`.
  void settle(std::int64_t id, size_t size, const StreamWrite& answer) {
    std::lock_guard guard(lock);
    unanswered -= size;
    if (answer.outcome != StreamOutcome::data) failed.try_emplace(id, answer);
  }
};

}  // namespace detail

namespace {

// Settles a queued write once: with the core's answer, or as failed when its answer is dropped
// unanswered (the connection went).
struct Settle {
  Settle(std::shared_ptr<detail::WriteAhead> ahead, std::int64_t id, size_t size)
      : ahead(std::move(ahead)), id(id), size(size) {}
  ~Settle() {
    if (!settled) ahead->settle(id, size, {StreamOutcome::failed, gone_text()});
  }
  void answer(const StreamWrite& answer) {
    if (std::exchange(settled, true)) return;
    ahead->settle(id, size, answer);
  }
  std::shared_ptr<detail::WriteAhead> ahead;
  std::int64_t id;
  size_t size;
  bool settled = false;
};

}  // namespace

QuicEndpoint::~QuicEndpoint() {
  auto core = core_;
  if (on_p2p_runtime_worker()) {
    core->post([core] { core->release({}); });
    return;
  }
  auto released = std::make_shared<std::promise<void>>();
  auto finished = released->get_future();
  core->post([core, released] { core->release([released] { released->set_value(); }); });
  finished.wait();
}

asio::awaitable<QuicAttempt<QuicConnHandle>> QuicEndpoint::async_connect(SockAddr remote, std::chrono::nanoseconds deadline) {
  auto core = core_;
  auto start = [core, remote, deadline](Done<QuicAttempt<std::shared_ptr<Conn>>> done) {
    core->connect(remote, deadline, detail::once(std::move(done)));
  };
  auto operation = on_strand<QuicAttempt<std::shared_ptr<Conn>>>(core, gone(), start);
  auto conn = co_await std::move(operation);
  if (!conn) co_return std::unexpected(conn.error());
  co_return std::make_shared<QuicConnection>(core, std::move(*conn));
}

QuicAttempt<QuicConnHandle> QuicEndpoint::connect(const SockAddr& remote, std::chrono::nanoseconds deadline) {
  return *net_block_on(async_connect(remote, deadline), std::nullopt);
}

asio::awaitable<std::optional<QuicConnHandle>> QuicEndpoint::async_next_incoming(
    std::optional<std::chrono::nanoseconds> timeout) {
  auto core = core_;
  auto start = [core, timeout](Done<std::optional<std::shared_ptr<Conn>>> done) {
    core->next_incoming(timeout, detail::once(std::move(done)));
  };
  auto operation = on_strand<std::optional<std::shared_ptr<Conn>>>(core, std::nullopt, start);
  auto conn = co_await std::move(operation);
  if (!conn) co_return std::nullopt;
  co_return std::make_shared<QuicConnection>(core, std::move(*conn));
}

std::optional<QuicConnHandle> QuicEndpoint::next_incoming(std::optional<std::chrono::nanoseconds> timeout) {
  return *net_block_on(async_next_incoming(timeout), std::nullopt);
}

void QuicEndpoint::close(std::uint64_t code, std::string reason) {
  core_->post([core = core_, code, reason = std::move(reason)] { core->shut_down(code, reason); });
}

size_t QuicEndpoint::pending_handshakes() const { return core_->pending().load(); }

size_t QuicEndpoint::connections() const {
  std::lock_guard held(core_->lock());
  return core_->connection_count();
}

SockAddr QuicEndpoint::local_address() const { return core_->local_address(); }

QuicConnection::QuicConnection(std::shared_ptr<detail::EndpointCore> core, std::shared_ptr<Conn> conn)
    : core_(std::move(core)),
      conn_(std::move(conn)),
      remote_(conn_->remote),
      write_ahead_(std::make_shared<detail::WriteAhead>()) {}

QuicConnection::~QuicConnection() {
  core_->post([conn = std::move(conn_)] { conn->release(); });
}

asio::awaitable<QuicAttempt<void>> QuicConnection::async_wait_handshake(std::chrono::nanoseconds deadline) {
  auto conn = conn_;
  auto start = [conn, deadline](Done<QuicAttempt<void>> done) {
    if (conn->state == ConnState::open) return done({});
    if (conn->end_text) return done(std::unexpected(conn->end_error()));
    conn->handshake_waiters.push_back(detail::once(std::move(done)));
    conn->wait_handshake_deadline(deadline);
  };
  auto operation = on_strand<QuicAttempt<void>>(core_, gone(), start);
  auto result = co_await std::move(operation);
  co_return result;
}

QuicAttempt<void> QuicConnection::wait_handshake(std::chrono::nanoseconds deadline) {
  return *net_block_on(async_wait_handshake(deadline), std::nullopt);
}

void QuicConnection::close(std::uint64_t code, std::string reason) {
  core_->post([conn = conn_, code, reason = std::move(reason)] {
    conn->close_application(code, reason, detail::local_close_text(code, reason));
  });
}

asio::awaitable<std::optional<std::string>> QuicConnection::async_wait_closed(std::optional<std::chrono::nanoseconds> timeout) {
  auto conn = conn_;
  auto core = core_;
  auto start = [conn, timeout, core](Done<std::optional<std::string>> done) {
    if (conn->end_text) return done(conn->end_text);
    auto answer = detail::once(std::move(done));
    conn->closed_waiters.push_back(answer);
    if (!timeout) return;
    auto timer = std::make_shared<asio::steady_timer>(core->strand(), *timeout);
    timer->async_wait(core->bind([timer, answer](auto ec) {
      if (!ec) answer(std::nullopt);
    }));
  };
  auto operation = on_strand<std::optional<std::string>>(core, std::nullopt, start);
  auto result = co_await std::move(operation);
  co_return result;
}

std::optional<std::string> QuicConnection::wait_closed(std::optional<std::chrono::nanoseconds> timeout) {
  return *net_block_on(async_wait_closed(timeout), std::nullopt);
}

QuicAttempt<std::int64_t> QuicConnection::open_stream(std::chrono::nanoseconds deadline) {
  return wait_on_core<QuicAttempt<std::int64_t>>(core_, gone(),
                                               [conn = conn_, deadline](Done<QuicAttempt<std::int64_t>> done) {
                                                 conn->open_stream(deadline, detail::once(std::move(done)));
                                               });
}

asio::awaitable<QuicAttempt<std::int64_t>> QuicConnection::async_accept_stream(std::chrono::nanoseconds deadline) {
  auto operation = on_core<QuicAttempt<std::int64_t>>(
      core_, gone(), [conn = conn_, deadline](Done<QuicAttempt<std::int64_t>> done) {
        conn->accept_stream(deadline, detail::once(std::move(done)));
      });
  auto result = co_await std::move(operation);
  co_return result;
}

std::ostream& operator<<(std::ostream& out, const QuicError& error) { return out << error.text; }

QuicAttempt<std::int64_t> QuicConnection::accept_stream(std::chrono::nanoseconds deadline) {
  return wait_on_core<QuicAttempt<std::int64_t>>(core_, gone(),
                                               [conn = conn_, deadline](Done<QuicAttempt<std::int64_t>> done) {
                                                 conn->accept_stream(deadline, detail::once(std::move(done)));
                                               });
}

// Bytes already received, or the wait for the next ones, come straight from the stream's inbox:
// only the credit for what was read goes through the runtime, and that without waiting.
StreamRead QuicConnection::read(std::int64_t id, size_t max, std::optional<std::chrono::nanoseconds> timeout,
                                std::vector<std::uint8_t> spare) {
  if (on_p2p_runtime_worker()) detail::blocked_on_worker();
  auto inbox = conn_->inbox(id);
  if (!inbox) {
    return wait_on_core<StreamRead>(core_, {StreamOutcome::failed, {}, gone_text()}, [conn = conn_](Done<StreamRead> done) {
      done({StreamOutcome::failed, {}, conn->read_failure()});
    });
  }
  size_t credit = 0;
  StreamRead got = inbox->take(max, timeout, std::move(spare), credit);
  if (credit > 0) {
    std::lock_guard held(core_->lock());
    conn_->credit(id, credit);
  }
  return got;
}

// The writing thread queues the bytes and sends what fits itself, under the core's lock: a
// request leaves without a hand-over to the runtime. A write that fits beside the unanswered
// ones returns then; only one beyond them waits for acknowledgements to make room.
StreamWrite QuicConnection::write(std::int64_t id, std::span<const std::uint8_t> bytes, std::chrono::nanoseconds deadline) {
  bool queue_only = false;
  {
    std::lock_guard guard(write_ahead_->lock);
    if (auto failed = write_ahead_->failed.find(id); failed != write_ahead_->failed.end()) return failed->second;
    if (write_ahead_->unanswered + bytes.size() <= detail::SEND_BACKLOG) {
      write_ahead_->unanswered += bytes.size();
      queue_only = true;
    }
  }
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  if (queue_only) {
    auto settle = std::make_shared<Settle>(write_ahead_, id, bytes.size());
    std::lock_guard held(core_->lock());
    conn_->write_stream(id, std::move(copy), deadline, [settle](StreamWrite answer) { settle->answer(answer); });
    return {StreamOutcome::data, {}};
  }
  return wait_on_core<StreamWrite>(core_, {StreamOutcome::failed, gone_text()},
                                   [conn = conn_, id, copy = std::move(copy), deadline](Done<StreamWrite> done) mutable {
                                     conn->write_stream(id, std::move(copy), deadline, detail::once(std::move(done)));
                                   });
}

void QuicConnection::finish(std::int64_t id) {
  core_->post([conn = conn_, id] { conn->finish(id); });
}

void QuicConnection::stop_sending(std::int64_t id, std::uint64_t code) {
  core_->post([conn = conn_, id, code] { conn->stop_sending(id, code); });
}

std::uint64_t QuicConnection::rtt_ms() {
  return wait_on_core<std::uint64_t>(core_, 0, [conn = conn_](Done<std::uint64_t> done) { done(conn->rtt_ms()); });
}

const QuicTimings& QuicConnection::timings() const { return core_->timings(); }

QuicResult<QuicEndpointHandle> quic_endpoint_from_parts(SockHandle sock, std::shared_ptr<TlsCredentials> server,
                                                        const QuicTimings& timings) {
  std::shared_ptr<TlsCredentials> client = TRY(AnyCert::credentials());
  auto local = sock->local_address();
  if (!local) return std::unexpected("Не удалось узнать локальный адрес сокета: " + local.error().message);
  // A window's worth of datagrams may arrive between two reads of a busy runtime; dropped, they
  // would cost a loss recovery and a congestion window halved each time.
  sock->reserve_buffers(detail::SOCKET_BUFFER);
  auto core = std::make_shared<detail::EndpointCore>(std::move(sock), *local, std::move(server), std::move(client), timings);
  core->start();
  return std::make_shared<QuicEndpoint>(std::move(core));
}

QuicResult<QuicEndpointHandle> quic_endpoint_setup(SockHandle sock, bool server, const QuicTimings& timings) {
  std::shared_ptr<TlsCredentials> credentials;
  if (server) credentials = TRY(make_server_credentials());
  return quic_endpoint_from_parts(std::move(sock), std::move(credentials), timings);
}

QuicResult<QuicEndpointHandle> quic_endpoint_setup(SockHandle sock, bool server) {
  return quic_endpoint_setup(std::move(sock), server, QuicTimings{});
}

}  // namespace quorvant::p2p
