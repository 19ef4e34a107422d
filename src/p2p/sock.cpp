#include "p2p/sock.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "core/try.h"
#include "p2p/net_runtime.h"
#include "p2p/p2p_log.h"

namespace quorvant::p2p {
namespace {

using platform::IoError;
using platform::IoErrorKind;
namespace asio = boost::asio;

// Datagrams handled per wake-up before the path yields to other work on the runtime.
constexpr int DRAIN_BATCH = 64;
constexpr size_t MAX_DATAGRAM = 65536;

// The kind byte as one character: bytes above 0x7f as the Latin-1 letter, so the log stays UTF-8.
std::string kind_text(std::uint8_t kind) {
  if (kind < 0x80) return std::string(1, static_cast<char>(kind));
  return {static_cast<char>(0xC0 | (kind >> 6)), static_cast<char>(0x80 | (kind & 0x3F))};
}

}  // namespace

void StunSlot::fill(std::optional<SockAddr> address) {
  std::function<void()> waker;
  {
    std::lock_guard guard(lock_);
    if (result_) return;
    result_.emplace(address);
    waker = std::move(waker_);
    filled_.notify_all();
  }
  if (waker) waker();
}

std::optional<std::optional<SockAddr>> StunSlot::result() const {
  std::lock_guard guard(lock_);
  return result_;
}

std::optional<std::optional<SockAddr>> StunSlot::wait_for(std::chrono::nanoseconds timeout) const {
  std::unique_lock guard(lock_);
  filled_.wait_for(guard, timeout, [&] { return result_.has_value(); });
  return result_;
}

void StunSlot::on_filled(std::function<void()> waker) {
  {
    std::lock_guard guard(lock_);
    if (!result_) {
      waker_ = std::move(waker);
      return;
    }
  }
  waker();
}

Sock::Sock(platform::UdpSocket io, bool dual, const RoomId& room, ProbeSender events)
    : io_(std::move(io)),
      dual_(dual),
      room_(room),
      strand_(asio::make_strand(p2p_runtime())),
      registration_(strand_),
      events_(std::move(events)) {}

IoResult<std::shared_ptr<Sock>> Sock::create(platform::UdpSocket io, bool dual, const RoomId& room,
                                             ProbeSender events) {
  const SockAddr local = TRY(io.local_address());
  auto protocol = local.ip.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6();
  int handle = io.native_handle();
  // A burst from one peer then costs one receive instead of one per datagram; without it
  // datagrams come one by one.
  (void)io.set_receive_coalescing(true);
  // QUIC's path probes must not be cut into fragments that would get through.
  (void)io.set_dont_fragment();
  std::shared_ptr<Sock> sock(new Sock(std::move(io), dual, room, std::move(events)));
  boost::system::error_code ec;
  sock->registration_.assign(protocol, handle, ec);
  if (ec) return std::unexpected(IoError::of(IoErrorKind::system, ec.message()));
  sock->arm_receive();
  return sock;
}

Sock::~Sock() {
  events_.close();
  boost::system::error_code ignored;
  registration_.release(ignored);  // the handle stays with io_, which closes it
}

IoResult<size_t> Sock::try_send(std::span<const std::uint8_t> datagram, const SockAddr& to) {
  return io_.send_to(datagram, dual_ ? platform::v4_mapped(to) : to);
}

IoResult<size_t> Sock::try_send_segments(std::span<const std::uint8_t> bytes, size_t segment, const SockAddr& to) {
  return io_.send_segments(bytes, segment, dual_ ? platform::v4_mapped(to) : to);
}

void sock_send_to(Sock& sock, std::span<const std::uint8_t> datagram, const SockAddr& to) {
  (void)sock.try_send(datagram, to);
}

void Sock::when_writable(std::function<void(bool)> ready) {
  asio::dispatch(strand_, [weak = weak_from_this(), ready = std::move(ready)]() mutable {
    auto self = weak.lock();
    if (!self) return ready(false);
    self->registration_.async_wait(asio::socket_base::wait_write,
                                   asio::bind_executor(self->strand_, [ready = std::move(ready)](auto ec) {
                                     ready(!ec);
                                   }));
  });
}

void Sock::reserve_buffers(int bytes) { (void)io_.set_buffer_sizes(bytes); }

void Sock::set_quic_sink(QuicSink sink, QuicBatchEnd batch_end) {
  auto shared = sink ? std::make_shared<const QuicReceiver>(std::move(sink), std::move(batch_end)) : nullptr;
  std::lock_guard guard(sink_lock_);
  sink_ = std::move(shared);
}

std::shared_ptr<const Sock::QuicReceiver> Sock::quic_receiver() const {
  std::lock_guard guard(sink_lock_);
  return sink_;
}

void Sock::end_quic_batch() {
  if (!std::exchange(quic_batch_, false)) return;
  if (auto receiver = quic_receiver(); receiver && receiver->batch_end) receiver->batch_end();
}

void Sock::stun_register(const StunId& id, std::shared_ptr<StunSlot> slot) {
  std::lock_guard guard(stun_lock_);
  stun_[id] = std::move(slot);
}

void Sock::stun_remove(const StunId& id) {
  std::lock_guard guard(stun_lock_);
  stun_.erase(id);
}

// Waits for a datagram by peeking one byte: unlike a bare readiness wait, Asio first tries the
// peek at once, so a datagram that arrived before the wait was queued is not missed.
void Sock::arm_receive() {
  asio::dispatch(strand_, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->registration_.async_receive(
        asio::buffer(self->peek_byte_), asio::socket_base::message_peek,
        asio::bind_executor(self->strand_, [weak](boost::system::error_code ec, size_t) {
          auto self = weak.lock();
          if (!self || ec == asio::error::operation_aborted) return;
          if (ec) self->io_.drain_error_reports();  // the peek took the report; its queue entry stays
          self->drain();
        }));
  });
}

// Reads until the socket is empty, then waits again; after a full batch it lets other work run
// first and goes on.
void Sock::drain() {
  thread_local std::vector<std::uint8_t> buffer(MAX_DATAGRAM);
  for (int i = 0; i < DRAIN_BATCH; ++i) {
    auto received = io_.receive_from(buffer);
    if (!received) {
      IoErrorKind kind = received.error().kind;
      if (kind == IoErrorKind::connection_refused || kind == IoErrorKind::connection_reset) continue;
      if (kind == IoErrorKind::interrupted) continue;
      end_quic_batch();
      return arm_receive();  // would_block (or a failure the next wait shows again)
    }
    std::span<const std::uint8_t> bytes(buffer.data(), received->size);
    SockAddr source = platform::canonical_address(received->source);
    size_t segment = received->segment ? received->segment : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += segment) {
      on_datagram(bytes.subspan(at, std::min(segment, bytes.size() - at)), source);
    }
  }
  end_quic_batch();
  asio::post(strand_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain();
  });
}

void Sock::on_datagram(std::span<const std::uint8_t> datagram, const SockAddr& source) {
  if (auto probe = ProbePacket::parse(datagram)) return on_probe(*probe, source);
  if (datagram.empty()) return;
  if (looks_like_stun(datagram)) return on_stun(datagram);
  if ((datagram[0] & 0x40) == 0) return;
  auto receiver = quic_receiver();
  if (!receiver) return;
  quic_batch_ = true;
  receiver->sink(datagram, source);
}

void Sock::on_probe(const ProbePacket& probe, const SockAddr& source) {
  if (probe.room != room_) return;
  if (probe.kind == static_cast<std::uint8_t>(ProbeKind::punch)) {
    ProbePacket answer{static_cast<std::uint8_t>(ProbeKind::answer), room_};
    sock_send_to(*this, answer.encode(), source);
  }
  bool first = false;
  {
    std::lock_guard guard(heard_lock_);
    auto key = std::pair{source, probe.kind};
    if (heard_.size() < HEARD_CAP || heard_.contains(key)) first = heard_.insert(key).second;
  }
  if (first) p2p_log("проба «" + kind_text(probe.kind) + "» от " + log_address(source));
  events_.send({source, probe.kind});
}

void Sock::on_stun(std::span<const std::uint8_t> datagram) {
  StunId id;
  std::copy(datagram.begin() + 8, datagram.begin() + 20, id.begin());
  std::shared_ptr<StunSlot> slot;
  {
    std::lock_guard guard(stun_lock_);
    auto it = stun_.find(id);
    if (it == stun_.end()) return;
    slot = std::move(it->second);
    stun_.erase(it);
  }
  auto mapped = parse_stun_response(datagram, id);
  slot->fill(mapped ? std::optional(platform::canonical_address(*mapped)) : std::nullopt);
}

}  // namespace quorvant::p2p
