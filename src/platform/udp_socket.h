// UDP sockets: datagrams to and from SockAddr values. Created close-on-exec. On Linux the socket
// asks for ICMP error reports, so that a "port unreachable" answer to an earlier send fails the
// next receive with connection_refused (as Windows reports it) instead of going unseen.
// One object may be used by several threads at once for sends and receives (single system
// calls); closing must not race other calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/io_error.h"
#include "platform/ip_address.h"
#include "platform/unique_fd.h"

namespace quorvant::platform {

struct Datagram {
  size_t size;      // bytes written into the buffer (a longer datagram is cut to its size)
  SockAddr source;  // as the system reports it (an IPv4 peer of a dual socket is ::ffff:a.b.c.d)
  // With coalescing on, the system may hand over several datagrams of one source back to back:
  // each is `segment` bytes, the last possibly shorter. 0: the buffer holds one datagram.
  size_t segment = 0;
};

class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(UdpSocket&& other) noexcept
      : handle_(std::move(other.handle_)), no_offload_(other.no_offload_.load()) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept;

  // A new, unbound socket of `family`; errors from the system.
  static IoResult<UdpSocket> create(IpFamily family);

  // IPv6 sockets only: whether IPv4 peers are refused (on) or carried as ::ffff:a.b.c.d (off).
  IoResult<void> set_v6_only(bool on);
  IoResult<void> set_broadcast(bool on);
  IoResult<void> set_nonblocking(bool on);
  // Asks for receive and send buffers of `bytes` each; the system may grant less (its limit).
  IoResult<void> set_buffer_sizes(int bytes);
  // Lets one receive return several datagrams of one source at once (Datagram::segment), where
  // the system can (UDP receive offload); an error where it cannot, and receives stay one by one.
  IoResult<void> set_receive_coalescing(bool on);
  // Datagrams leave unfragmented, whatever the system has learnt of the path: one too long for
  // it is lost, so a probe of the path's size tells the truth.
  IoResult<void> set_dont_fragment();
  IoResult<void> bind(const SockAddr& address);
  // Fixes the default peer without sending anything (the local address then shows the route).
  IoResult<void> connect(const SockAddr& address);

  // Sends one datagram; would_block when a non-blocking socket has no room.
  IoResult<size_t> send_to(std::span<const std::uint8_t> datagram, const SockAddr& to);
  // Sends `bytes` to `to` as datagrams of `segment` bytes each, the last possibly shorter: one
  // system call where the system cuts them (UDP segmentation offload), else one per datagram.
  // The bytes of the whole datagrams that went; would_block when none did.
  IoResult<size_t> send_segments(std::span<const std::uint8_t> bytes, size_t segment, const SockAddr& to);
  // Receives one datagram. would_block on a non-blocking socket with nothing queued;
  // connection_refused / connection_reset for a report of an earlier send (the report queue is
  // emptied, so the next call reads the next datagram).
  IoResult<Datagram> receive_from(std::span<std::uint8_t> buffer);
  // Waits up to `timeout` for a datagram, then receives it like receive_from; timed_out when
  // none came.
  IoResult<Datagram> receive_from(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout);

  // Drops every queued report of earlier sends (a caller that learnt of one some other way).
  void drain_error_reports();

  IoResult<SockAddr> local_address() const;
  bool is_open() const { return static_cast<bool>(handle_); }
  // The system handle, for registering readiness with an event loop; the socket keeps it.
  int native_handle() const { return handle_.get(); }
  void close() { handle_.reset(); }

 private:
  explicit UdpSocket(UniqueFd handle) : handle_(std::move(handle)) {}
  IoResult<size_t> send_each(std::span<const std::uint8_t> bytes, size_t segment, const SockAddr& to);
  UniqueFd handle_;
  std::atomic<bool> no_offload_{false};  // the system refused a segmented send once
};

}  // namespace quorvant::platform
