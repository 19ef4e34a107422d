#include "platform/udp_socket.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/raw_address.h"

namespace quorvant::platform {
namespace {

IoError udp_error(int code) {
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

// Reads and drops every queued error report, so reports cannot fill the socket's buffer.
void drain_error_queue(int handle) {
  char data[512];
  char control[512];
  for (int i = 0; i < 64; ++i) {
    iovec io{data, sizeof data};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(handle, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
  }
}

}  // namespace

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

IoResult<UdpSocket> UdpSocket::create(IpFamily family) {
  int domain = family == IpFamily::v4 ? AF_INET : AF_INET6;
  UdpSocket socket(::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!socket.is_open()) return fail_errno();
  // Both levels on an IPv6 socket: its IPv4 peers' reports come through the IPv4 level.
  if (auto on = set_int_option(socket.handle_, IPPROTO_IP, IP_RECVERR, 1); !on && family == IpFamily::v4)
    return std::unexpected(on.error());
  if (family == IpFamily::v6) {
    if (auto on = set_int_option(socket.handle_, IPPROTO_IPV6, IPV6_RECVERR, 1); !on) return std::unexpected(on.error());
  }
  return socket;
}

IoResult<void> UdpSocket::set_v6_only(bool on) { return set_int_option(handle_, IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0); }

IoResult<void> UdpSocket::set_broadcast(bool on) { return set_int_option(handle_, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

IoResult<void> UdpSocket::set_nonblocking(bool on) {
  int flags = fcntl(handle_, F_GETFL);
  if (flags < 0) return fail_errno();
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(handle_, F_SETFL, flags) != 0) return fail_errno();
  return {};
}

IoResult<void> UdpSocket::bind(const SockAddr& address) {
  posix::RawSockAddr raw = posix::to_raw(address);
  if (::bind(handle_, raw.get(), raw.length) != 0) return fail_errno();
  return {};
}

IoResult<void> UdpSocket::connect(const SockAddr& address) {
  posix::RawSockAddr raw = posix::to_raw(address);
  if (::connect(handle_, raw.get(), raw.length) != 0) return fail_errno();
  return {};
}

IoResult<size_t> UdpSocket::send_to(std::span<const std::uint8_t> datagram, const SockAddr& to) {
  posix::RawSockAddr raw = posix::to_raw(to);
  for (;;) {
    ssize_t n = ::sendto(handle_, datagram.data(), datagram.size(), MSG_NOSIGNAL, raw.get(), raw.length);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail_errno();
  }
}

IoResult<Datagram> UdpSocket::receive_from(std::span<std::uint8_t> buffer) {
  for (;;) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ssize_t n = ::recvfrom(handle_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&storage), &length);
    if (n >= 0) return Datagram{static_cast<size_t>(n), posix::from_raw(storage)};
    int code = errno;
    if (code == EINTR) continue;
    if (code == ECONNREFUSED || code == ECONNRESET || code == EHOSTUNREACH || code == ENETUNREACH)
      drain_error_queue(handle_);
    return std::unexpected(udp_error(code));
  }
}

IoResult<Datagram> UdpSocket::receive_from(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
  pollfd fd{handle_, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int rc = ::poll(&fd, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 0x7FFFFFFF)));
    if (rc > 0) return receive_from(buffer);
    if (rc == 0) return std::unexpected(IoError::from_system(ETIMEDOUT));
    if (errno != EINTR) return fail_errno();
  }
}

void UdpSocket::drain_error_reports() { drain_error_queue(handle_); }

IoResult<SockAddr> UdpSocket::local_address() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (getsockname(handle_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return fail_errno();
  return posix::from_raw(storage);
}

}  // namespace quorvant::platform
