/*
 * Provides blocking TCP streams and listeners over POSIX sockets. Textual addresses pass through
 * to_raw on the way in and from_raw on the way out, while SockAddr values use the posix
 * conversion. System failures become an IoError through from_system, which must see errno before
 * another call changes it. Time-outs on connect and accept are built on poll in wait_for; the one
 * on receive is a socket option.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include "core/try.h"
#include "platform/fs.h"
#include "platform/posix/raw_address.h"

namespace quorvant::platform {
namespace {

std::unexpected<IoError> socket_failure() { return std::unexpected(IoError::from_system(errno)); }

struct RawAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Tries the text as IPv4, then as IPv6. inet_pton takes numeric addresses only, so a host name
// such as "localhost" ends as invalid_input. Port and length are stored in the form the socket
// calls expect.
IoResult<RawAddress> to_raw(const SocketAddress& address) {
  RawAddress raw;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&raw.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&raw.storage);
  if (inet_pton(AF_INET, address.ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    raw.length = sizeof(sockaddr_in);
    return raw;
  }
  if (inet_pton(AF_INET6, address.ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    raw.length = sizeof(sockaddr_in6);
    return raw;
  }
  return std::unexpected(IoError::of(IoErrorKind::invalid_input, "invalid socket address syntax"));
}

SocketAddress from_raw(const sockaddr_storage& storage) {
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return {text, ntohs(v4->sin_port)};
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
    inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
  } else {
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  }
  return {text, ntohs(v6->sin6_port)};
}

IoResult<SocketAddress> address_of(int handle, bool peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  int rc = peer ? getpeername(handle, reinterpret_cast<sockaddr*>(&storage), &length)
                : getsockname(handle, reinterpret_cast<sockaddr*>(&storage), &length);
  if (rc != 0) return socket_failure();
  return from_raw(storage);
}

// Waits until `handle` is ready for `events`; timed_out when the time passes first.
IoResult<void> wait_for(int handle, short events, std::chrono::milliseconds timeout) {
  pollfd fd{handle, events, 0};
  for (;;) {
    // poll takes its time-out as an int of milliseconds, so longer waits are capped at the largest
    // int.
    int rc = ::poll(&fd, 1, static_cast<int>(std::min<long long>(timeout.count(), 0x7FFFFFFF)));
    // A positive result also covers error and hang-up conditions, so it does not prove success;
    // connect_raw checks SO_ERROR afterwards for that reason.
    if (rc > 0) return {};
    if (rc == 0) return std::unexpected(IoError::from_system(ETIMEDOUT));
    if (errno != EINTR) return socket_failure();
  }
}

// Changes only O_NONBLOCK and writes the other status flags back as they were read.
IoResult<void> set_blocking(int handle, bool blocking) {
  int flags = fcntl(handle, F_GETFL);
  if (flags < 0) return socket_failure();
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (fcntl(handle, F_SETFL, flags) != 0) return socket_failure();
  return {};
}

}  // namespace

IoError IoError::from_system(int code) {
  IoErrorKind kind = IoErrorKind::system;
  switch (code) {
    case EAGAIN:  // a blocking socket reports its receive time-out this way
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same value, a second case label would not compile.
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT: kind = IoErrorKind::timed_out; break;
    case ECONNRESET:
    case ECONNABORTED: kind = IoErrorKind::connection_reset; break;
    case EINTR: kind = IoErrorKind::interrupted; break;
    case ESHUTDOWN: kind = IoErrorKind::shut_down; break;
    case EINVAL: kind = IoErrorKind::invalid_input; break;
    default: break;
  }
  return {kind, system_error_text(code), code};
}

std::string SocketAddress::to_string() const {
  if (ip.find(':') != std::string::npos) return "[" + ip + "]:" + std::to_string(port);
  return ip + ":" + std::to_string(port);
}

namespace {

IoResult<TcpStream> connect_raw(const sockaddr* address, socklen_t length, std::optional<std::chrono::milliseconds> timeout) {
  UniqueFd owned(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!owned) return socket_failure();
  const int handle = owned.get();
  TcpStream stream(std::move(owned));  // closes the socket on every failure below
  // A non-blocking connect returns at once with EINPROGRESS, which leaves the waiting to wait_for
  // and its time limit. Without a time-out the socket stays blocking and the system decides how
  // long to try.
  if (timeout) {
    TRY(set_blocking(handle, false));
  }
  if (::connect(handle, address, length) != 0) {
    if (errno != EINPROGRESS || !timeout) return socket_failure();
    TRY(wait_for(handle, POLLOUT, *timeout));
    // Becoming writable only means that the attempt has ended. SO_ERROR tells how: 0 for
    // connected, otherwise the errno of the failure.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return socket_failure();
    if (error != 0) return std::unexpected(IoError::from_system(error));
  }
  // The stream is handed out in blocking mode, so that receive and send wait instead of failing at
  // once.
  if (timeout) {
    TRY(set_blocking(handle, true));
  }
  return stream;
}

}  // namespace

IoResult<TcpStream> TcpStream::connect(const SocketAddress& address, std::optional<std::chrono::milliseconds> timeout) {
  const auto raw = TRY(to_raw(address));
  return connect_raw(reinterpret_cast<const sockaddr*>(&raw.storage), raw.length, timeout);
}

IoResult<TcpStream> TcpStream::connect(const SockAddr& address, std::optional<std::chrono::milliseconds> timeout) {
  posix::RawSockAddr raw = posix::to_raw(address);
  return connect_raw(raw.get(), raw.length, timeout);
}

// A result of 0 for a non-empty buffer means the peer has closed its sending side. An expired
// receive time-out arrives as timed_out, and a signal as interrupted, without a retry.
IoResult<size_t> TcpStream::receive(std::span<std::uint8_t> buffer) {
  ssize_t n = ::recv(handle_.get(), buffer.data(), buffer.size(), 0);
  if (n < 0) return socket_failure();
  return static_cast<size_t>(n);
}

IoResult<size_t> TcpStream::peek(std::span<std::uint8_t> buffer) {
  // MSG_PEEK leaves the bytes queued, so the next receive returns them again.
  ssize_t n = ::recv(handle_.get(), buffer.data(), buffer.size(), MSG_PEEK);
  if (n < 0) return socket_failure();
  return static_cast<size_t>(n);
}

// May accept fewer bytes than given; the caller has to send the rest. MSG_NOSIGNAL makes a closed
// connection an error result instead of a SIGPIPE that could end the process.
IoResult<size_t> TcpStream::send(std::span<const std::uint8_t> bytes) {
  ssize_t n = ::send(handle_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n < 0) return socket_failure();
  return static_cast<size_t>(n);
}

IoResult<void> TcpStream::set_receive_timeout(std::uint32_t milliseconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // The microsecond part must stay below one million, hence the split: 1500 ms becomes 1 s and
  // 500000 us. A value of 0 ms switches the time-out off.
  tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  if (setsockopt(handle_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return socket_failure();
  return {};
}

// Ends both directions but keeps the descriptor open, so the handle stays valid until the stream
// is closed.
IoResult<void> TcpStream::shutdown_both() {
  if (::shutdown(handle_.get(), SHUT_RDWR) != 0) return socket_failure();
  return {};
}

void TcpStream::reset() {
  linger abortive{1, 0};  // a zero linger time makes close send a reset
  (void)setsockopt(handle_.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  // The close has to come after the linger option, since the option decides how the connection
  // ends.
  handle_.reset();
}

IoResult<SocketAddress> TcpStream::peer_address() const { return address_of(handle_.get(), true); }
IoResult<SocketAddress> TcpStream::local_address() const { return address_of(handle_.get(), false); }

IoResult<TcpListener> TcpListener::bind(const SocketAddress& address) {
  const auto raw = TRY(to_raw(address));
  // The socket family follows the parsed address, so the text alone selects IPv4 or IPv6.
  TcpListener listener(UniqueFd(::socket(raw.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0)));
  if (!listener.handle_) return socket_failure();
  int on = 1;
  // Lets a restarted listener take its port back while old connections linger in TIME_WAIT.
  setsockopt(listener.handle_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener.handle_.get(), reinterpret_cast<const sockaddr*>(&raw.storage), raw.length) != 0)
    return socket_failure();
  if (::listen(listener.handle_.get(), 128) != 0) return socket_failure();
  return listener;
}

// After a bind to port 0 this is the way to learn the port the system chose.
IoResult<SocketAddress> TcpListener::local_address() const { return address_of(handle_.get(), false); }

IoResult<std::pair<TcpStream, SocketAddress>> TcpListener::accept(std::optional<std::chrono::milliseconds> timeout) {
  if (timeout) {
    TRY(wait_for(handle_.get(), POLLIN, *timeout));
  }
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  for (;;) {
    UniqueFd handle(::accept4(handle_.get(), reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC));
    if (handle) return std::pair{TcpStream(std::move(handle)), from_raw(storage)};
    // An interrupted accept is repeated; other errors go to the caller.
    if (errno != EINTR) return socket_failure();
  }
}

}  // namespace quorvant::platform
