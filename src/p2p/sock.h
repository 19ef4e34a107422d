// The one UDP socket each side of an internet connection uses for everything, with its
// demultiplexer: probes are answered, logged once per (source, kind) and queued; STUN responses
// complete their pending transaction; QUIC packets (bit 0x40 set) go to the sink the QUIC
// endpoint installs; everything else is dropped. Addresses leave it in canonical form.
// Shared (std::shared_ptr); every member is thread-safe. Lock order: `stun` and `heard` have
// their own locks and no code holds two.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>

#include "p2p/probe_events.h"
#include "p2p/stun_codec.h"
#include "platform/udp_socket.h"

namespace quorvant::p2p {

using platform::IoResult;

// A STUN transaction's one-shot reply slot: filled once, with the mapped address or empty.
class StunSlot {
 public:
  // The first call decides; later ones are ignored. Runs the waker set by on_filled.
  void fill(std::optional<SockAddr> address);
  // nullopt while open; else the address the response gave (nullopt inside: none).
  std::optional<std::optional<SockAddr>> result() const;
  // Waits up to `timeout` for the fill; nullopt when it did not come.
  std::optional<std::optional<SockAddr>> wait_for(std::chrono::nanoseconds timeout) const;
  // `waker` runs once, on the filling thread (at once when already filled); it must not block.
  void on_filled(std::function<void()> waker);

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable filled_;
  std::optional<std::optional<SockAddr>> result_;
  std::function<void()> waker_;
};

// What the QUIC endpoint is given: one QUIC datagram and its canonical source. Runs on a
// runtime worker inside the receive path; it must not block.
using QuicSink = std::function<void(std::span<const std::uint8_t> datagram, const SockAddr& source)>;
// Runs after the sink got the last datagram of one wake-up of the receive path, on the same
// worker; it must not block.
using QuicBatchEnd = std::function<void()>;

// Pairs (source, kind) logged at most this many per socket; beyond it nothing is added or logged.
inline constexpr size_t HEARD_CAP = 1024;

class Sock : public std::enable_shared_from_this<Sock> {
 public:
  // Takes a bound, non-blocking socket and registers it with the network runtime; starts the
  // receive path. Error: the registration's.
  static IoResult<std::shared_ptr<Sock>> create(platform::UdpSocket io, bool dual, const RoomId& room,
                                                ProbeSender events);
  ~Sock();
  Sock(const Sock&) = delete;
  Sock& operator=(const Sock&) = delete;

  bool dual() const { return dual_; }
  const RoomId& room() const { return room_; }
  IoResult<SockAddr> local_address() const { return io_.local_address(); }
  // The strand the receive path and the QUIC sink run on. A user of the sink that shares it
  // takes its datagrams without a hand-over to another runtime thread.
  const boost::asio::strand<boost::asio::io_context::executor_type>& strand() const { return strand_; }

  // One datagram now, with the destination rule (IPv4 as ::ffff:a.b.c.d on a dual socket);
  // would_block when the socket has no room.
  IoResult<size_t> try_send(std::span<const std::uint8_t> datagram, const SockAddr& to);
  // The same for datagrams of `segment` bytes back to back (UdpSocket::send_segments).
  IoResult<size_t> try_send_segments(std::span<const std::uint8_t> bytes, size_t segment, const SockAddr& to);
  // Calls `ready` once on a runtime worker when the socket can send (true) or is closing (false).
  void when_writable(std::function<void(bool)> ready);

  // Asks the system for socket buffers of `bytes` each way (it may grant less), so that a burst
  // of datagrams waits in the socket instead of being dropped. Best effort.
  void reserve_buffers(int bytes);

  // Installs (or with nullptr removes) the QUIC sink and what runs after each batch it got; until
  // a sink is set QUIC datagrams are dropped.
  void set_quic_sink(QuicSink sink, QuicBatchEnd batch_end = nullptr);

  // Registers a pending STUN transaction under `id` (replacing one with the same id).
  void stun_register(const StunId& id, std::shared_ptr<StunSlot> slot);
  // Removes it, when the requester gives up.
  void stun_remove(const StunId& id);

 private:
  Sock(platform::UdpSocket io, bool dual, const RoomId& room, ProbeSender events);
  void arm_receive();
  void drain();
  void on_datagram(std::span<const std::uint8_t> datagram, const SockAddr& source);
  void on_probe(const ProbePacket& probe, const SockAddr& source);
  void on_stun(std::span<const std::uint8_t> datagram);

  platform::UdpSocket io_;
  const bool dual_;
  const RoomId room_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::ip::udp::socket registration_;  // readiness only; io_ owns the handle
  std::array<std::uint8_t, 1> peek_byte_{};

  std::mutex stun_lock_;
  std::map<StunId, std::shared_ptr<StunSlot>> stun_;
  ProbeSender events_;
  std::mutex heard_lock_;
  std::set<std::pair<SockAddr, std::uint8_t>> heard_;
  struct QuicReceiver {
    QuicSink sink;
    QuicBatchEnd batch_end;
  };
  // The receiver as installed; a batch that gave it datagrams ends with its batch_end.
  std::shared_ptr<const QuicReceiver> quic_receiver() const;
  void end_quic_batch();
  mutable std::mutex sink_lock_;
  std::shared_ptr<const QuicReceiver> sink_;
  bool quic_batch_ = false;  // the sink got datagrams in this batch (receive path only)
};

using SockHandle = std::shared_ptr<Sock>;

// sock_try_send of the QUIC endpoint: one datagram, would_block when the socket has no room.
inline IoResult<size_t> sock_try_send(Sock& sock, std::span<const std::uint8_t> datagram, const SockAddr& to) {
  return sock.try_send(datagram, to);
}

// sock_try_send of several datagrams of `segment` bytes (the last may be shorter) in one call.
inline IoResult<size_t> sock_try_send_segments(Sock& sock, std::span<const std::uint8_t> bytes, size_t segment,
                                               const SockAddr& to) {
  return sock.try_send_segments(bytes, segment, to);
}

// One datagram now through the destination rule; every failure is ignored (the senders repeat).
void sock_send_to(Sock& sock, std::span<const std::uint8_t> datagram, const SockAddr& to);

// The socket bound by bind_udp and whether it also carries IPv4.
struct BoundUdp {
  platform::UdpSocket socket;
  bool dual;
};

// Loopback: [::ffff:127.0.0.1]:port dual-stack, no fallback. Otherwise [::]:port with IPv6-only
// off, falling back to 0.0.0.0:port (dual false). Error: the last attempt's.
IoResult<BoundUdp> bind_udp(bool loopback, std::uint16_t port);

// bind_udp on `port`, else on a port the system picks; non-blocking; registered with the
// network runtime; a Sock with a new event queue, returned with the queue's receiving end.
IoResult<std::pair<SockHandle, ProbeReceiver>> open_p2p_socket(std::uint16_t port, bool loopback, const RoomId& room);

}  // namespace quorvant::p2p
