/*
 * Sends and receives UDP datagrams on Linux, singly or in batches the kernel splits and joins.
 * Sending a batch first tries segmentation offload and falls back to one call per datagram, which
 * no_offload_ remembers for later calls. Extended error reporting is switched on at creation, so
 * failed sends leave reports in a separate queue. The receive paths empty that queue when an error
 * shows up, and drain_error_reports does it on request.
 */
#include "platform/udp_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/try.h"
#include "platform/posix/raw_address.h"

namespace quorvant::platform {
namespace {

IoError udp_error(int code) {
  // IoError::from_system would call this timed_out. The timed receive and send_each both test for
  // would_block, so the case has to be caught first.
  if (code == EAGAIN || code == EWOULDBLOCK) return {IoErrorKind::would_block, "operation would block", code};
  IoError error = IoError::from_system(code);
  if (code == ECONNREFUSED) error.kind = IoErrorKind::connection_refused;
  return error;
}

std::unexpected<IoError> fail_errno() { return std::unexpected(udp_error(errno)); }

IoResult<void> set_int_option(int handle, int level, int name, int value) {
  if (setsockopt(handle, level, name, &value, sizeof value) != 0) return fail_errno();
  return {};
}

// The errno a queued error report carries; 0 when the message has none.
int report_errno(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
    bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
    if (!v4 && !v6) continue;
    sock_extended_err error{};
    // Copied out instead of read in place, since control data need not be aligned for the
    // structure.
    std::memcpy(&error, CMSG_DATA(c), sizeof error);
    return static_cast<int>(error.ee_errno);
  }
  return 0;
}

// Reads and drops every queued error report, so reports cannot fill the socket's buffer.
// Answers the first report's errno (0 when none was queued).
int drain_error_queue(int handle) {
  int first = 0;
  // Takes the returned part of the original datagram, which is not used, so it does not matter if
  // it is cut short.
  char data[512];
  alignas(cmsghdr) char control[512];
  // The bound keeps a steady inflow of reports from holding the caller here.
  for (int i = 0; i < 64; ++i) {
    iovec io{data, sizeof data};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // With MSG_DONTWAIT an empty queue fails at once instead of blocking, and that is the normal
    // way out.
    if (recvmsg(handle, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return first;
    // A report without an errno leaves `first` at 0, so a later report can still supply it.
    if (first == 0) first = report_errno(message);
  }
  return first;
}

// The segment size of a coalesced receive; 0 when the message holds one datagram.
size_t segment_of(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO) continue;
    int size = 0;
    std::memcpy(&size, CMSG_DATA(c), sizeof size);
    return size > 0 ? static_cast<size_t>(size) : 0;
  }
  return 0;
}

// One recvmsg with `flags`; EINTR is retried, a report of an earlier send empties the queue.
IoResult<Datagram> receive_once(int handle, std::span<std::uint8_t> buffer, int flags) {
  for (;;) {
    sockaddr_storage storage{};
    iovec io{buffer.data(), buffer.size()};
    // Room for one int, the segment size that segment_of looks for; the alignment lets the macros
    // read headers in place.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_name = &storage;
    message.msg_namelen = sizeof storage;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(handle, &message, flags);
    if (n >= 0) {
      size_t size = static_cast<size_t>(n), segment = segment_of(message);
      // A segment size matters only if it is smaller than the data. 3000 bytes with segment 1200
      // are datagrams of 1200, 1200 and 600; 1200 bytes with segment 1200 are a single one and
      // report 0.
      return Datagram{size, posix::from_raw(storage), segment < size ? segment : 0};
    }
    int code = errno;
    if (code == EINTR) continue;
    // These codes stem from an earlier send and not from this receive. The queue is emptied, but
    // the caller still gets the code.
    if (code == ECONNREFUSED || code == ECONNRESET || code == EHOSTUNREACH || code == ENETUNREACH)
      drain_error_queue(handle);
    return std::unexpected(udp_error(code));
  }
}

}  // namespace

// Written out because the flag has to be loaded and stored explicitly. It moves along with the
// handle, so the new owner does not repeat an offload attempt that already failed.
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    handle_ = std::move(other.handle_);
    no_offload_ = other.no_offload_.load();
  }
  return *this;
}

IoResult<UdpSocket> UdpSocket::create(IpFamily family) {
  int domain = family == IpFamily::v4 ? AF_INET : AF_INET6;
  UdpSocket socket(UniqueFd(::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)));
  if (!socket.is_open()) return fail_errno();
  // Both levels on an IPv6 socket: its IPv4 peers' reports come through the IPv4 level.
  if (auto on = set_int_option(socket.handle_.get(), IPPROTO_IP, IP_RECVERR, 1); !on && family == IpFamily::v4)
    return std::unexpected(on.error());
  if (family == IpFamily::v6) {
    TRY(set_int_option(socket.handle_.get(), IPPROTO_IPV6, IPV6_RECVERR, 1));
  }
  return socket;
}

IoResult<void> UdpSocket::set_v6_only(bool on) { return set_int_option(handle_.get(), IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0); }

IoResult<void> UdpSocket::set_broadcast(bool on) { return set_int_option(handle_.get(), SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

IoResult<void> UdpSocket::set_nonblocking(bool on) {
  int flags = fcntl(handle_.get(), F_GETFL);
  if (flags < 0) return fail_errno();
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(handle_.get(), F_SETFL, flags) != 0) return fail_errno();
  return {};
}

// A failure on the receive buffer returns before the send buffer is touched.
IoResult<void> UdpSocket::set_buffer_sizes(int bytes) {
  TRY(set_int_option(handle_.get(), SOL_SOCKET, SO_RCVBUF, bytes));
  return set_int_option(handle_.get(), SOL_SOCKET, SO_SNDBUF, bytes);
}

IoResult<void> UdpSocket::set_receive_coalescing(bool on) { return set_int_option(handle_.get(), SOL_UDP, UDP_GRO, on ? 1 : 0); }

// Both levels on an IPv6 socket, as for the error reports: its IPv4 peers' datagrams go out at the
// IPv4 level.
IoResult<void> UdpSocket::set_dont_fragment() {
  // The probe mode sets the don't-fragment bit and ignores the path MTU the kernel has learned, so
  // datagrams larger than that can still be tried.
  TRY(set_int_option(handle_.get(), IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_PROBE));
  // The kernel is asked for the family, because the IPv6 option applies only to an IPv6 socket.
  int domain = 0;
  socklen_t length = sizeof domain;
  if (getsockopt(handle_.get(), SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) return fail_errno();
  if (domain != AF_INET6) return {};
  return set_int_option(handle_.get(), IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_PROBE);
}

IoResult<void> UdpSocket::bind(const SockAddr& address) {
  posix::RawSockAddr raw = posix::to_raw(address);
  if (::bind(handle_.get(), raw.get(), raw.length) != 0) return fail_errno();
  return {};
}

// Sends nothing: for UDP this fixes the default peer and limits receiving to datagrams from it.
IoResult<void> UdpSocket::connect(const SockAddr& address) {
  posix::RawSockAddr raw = posix::to_raw(address);
  if (::connect(handle_.get(), raw.get(), raw.length) != 0) return fail_errno();
  return {};
}

IoResult<size_t> UdpSocket::send_to(std::span<const std::uint8_t> datagram, const SockAddr& to) {
  posix::RawSockAddr raw = posix::to_raw(to);
  for (;;) {
    ssize_t n = ::sendto(handle_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL, raw.get(), raw.length);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail_errno();
  }
}

// Sends slices of `segment` bytes, the last one possibly shorter: 3000 bytes at 1200 go out as
// 1200, 1200 and 600. The segment must not be 0, or the loop would not advance; send_segments
// checks that.
IoResult<size_t> UdpSocket::send_each(std::span<const std::uint8_t> bytes, size_t segment, const SockAddr& to) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    auto one = send_to(bytes.subspan(sent, std::min(segment, bytes.size() - sent)), to);
    if (!one) {
      // What has gone out is reported as a partial success, so the caller can resume at that
      // offset. If nothing went out, or the error is another one, the error is returned.
      if (sent > 0 && one.error().kind == IoErrorKind::would_block) return sent;
      return std::unexpected(one.error());
    }
    sent += std::min(segment, bytes.size() - sent);
  }
  return sent;
}

IoResult<size_t> UdpSocket::send_segments(std::span<const std::uint8_t> bytes, size_t segment, const SockAddr& to) {
  if (segment == 0) return std::unexpected(IoError::of(IoErrorKind::invalid_input, "segment size 0"));
  // Data that fits one segment needs no offload. Empty input also goes this way and sends nothing,
  // with 0 as the result.
  if (bytes.size() <= segment || no_offload_) return send_each(bytes, segment, to);
  posix::RawSockAddr raw = posix::to_raw(to);
  // sendmsg only reads the data; the cast is needed because iovec has no const form.
  iovec io{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr message{};
  message.msg_name = const_cast<sockaddr*>(raw.get());
  message.msg_namelen = raw.length;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_UDP;
  // This control message carries the segment size as 16 bits, and the kernel cuts the one buffer
  // into datagrams of that size.
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  auto size = static_cast<std::uint16_t>(segment);
  std::memcpy(CMSG_DATA(c), &size, sizeof size);
  for (;;) {
    ssize_t n = ::sendmsg(handle_.get(), &message, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    int code = errno;
    if (code == EINTR) continue;
    // No offload here (an old system, a device without checksum offload): each on its own.
    if (code == EIO || code == EINVAL || code == ENOPROTOOPT || code == EOPNOTSUPP) {
      // Remembered so that later batches skip the failing call. Nothing of this batch was sent, so
      // send_each starts from its first byte.
      no_offload_ = true;
      return send_each(bytes, segment, to);
    }
    return std::unexpected(udp_error(code));
  }
}

IoResult<Datagram> UdpSocket::receive_from(std::span<std::uint8_t> buffer) { return receive_once(handle_.get(), buffer, 0); }

// Readiness may come from a queued report alone, whose pending error an earlier send already
// took: then nothing is there to receive, so the report itself is the answer. The receive never
// blocks, so a datagram another thread took first means waiting on.
IoResult<Datagram> UdpSocket::receive_from(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
  pollfd fd{handle_.get(), POLLIN, 0};
  // A fixed deadline on the steady clock keeps interruptions and empty wake-ups from extending the
  // total wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Rounded up, so that the time-out never comes before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline already passed becomes 0 and not a negative number, which poll would take as an
    // endless wait. A time-out of 0 therefore still picks up a waiting datagram.
    int rc = ::poll(&fd, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 0x7FFFFFFF)));
    if (rc == 0) return std::unexpected(IoError::from_system(ETIMEDOUT));
    if (rc < 0) {
      if (errno != EINTR) return fail_errno();
      continue;
    }
    auto got = receive_once(handle_.get(), buffer, MSG_DONTWAIT);
    if (got || got.error().kind != IoErrorKind::would_block) return got;
    // The queue is read only after the receive found nothing, so a waiting datagram goes first. If
    // no errno comes out of it, the loop polls again for the time left.
    if ((fd.revents & POLLERR) != 0) {
      if (int code = drain_error_queue(handle_.get()); code != 0) return std::unexpected(udp_error(code));
    }
  }
}

void UdpSocket::drain_error_reports() { drain_error_queue(handle_.get()); }

IoResult<SockAddr> UdpSocket::local_address() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (getsockname(handle_.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return fail_errno();
  return posix::from_raw(storage);
}

}  // namespace quorvant::platform
