/*
 * Turns the partial reads and writes of a stream into whole-buffer calls and maps the transport
 * interface onto a TCP stream. read_exact and write_all loop over the virtual read and write, so
 * they work for other transports too. set_read_timeout converts its limit through
 * receive_timeout_millis, and wait_readable sets that limit before it peeks.
 */
#include "p2p/transport.h"

#include <limits>

#include "core/try.h"

namespace quorvant::p2p {

IoResult<void> Transport::read_exact(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    auto n = read(buffer);
    if (!n) {
      if (n.error().kind == IoErrorKind::interrupted) continue;
      // Bytes read before the error stay in the caller's buffer, but their number is not reported.
      return std::unexpected(n.error());
    }
    if (*n == 0) return std::unexpected(IoError::of(IoErrorKind::unexpected_eof, "failed to fill whole buffer"));
    buffer = buffer.subspan(*n);
  }
  return {};
}

IoResult<void> Transport::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error().kind == IoErrorKind::interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) return std::unexpected(IoError::of(IoErrorKind::write_zero, "failed to write whole buffer"));
    bytes = bytes.subspan(*n);
  }
  return {};
}

IoResult<std::uint32_t> receive_timeout_millis(Timeout timeout) {
  if (!timeout) return 0u;
  if (*timeout <= std::chrono::nanoseconds::zero())
    return std::unexpected(IoError::of(IoErrorKind::invalid_input, "cannot set a 0 duration timeout"));
  // Rounding up matters because 0 means no limit: 1 ns becomes 1 ms, and 1.5 ms becomes 2.
  auto millis = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
  constexpr auto MAX = std::numeric_limits<std::uint32_t>::max();
  return millis >= static_cast<long long>(MAX) ? MAX : static_cast<std::uint32_t>(millis);
}

IoResult<size_t> TcpTransport::read(std::span<std::uint8_t> buffer) { return stream_.receive(buffer); }

IoResult<size_t> TcpTransport::write(std::span<const std::uint8_t> bytes) { return stream_.send(bytes); }

IoResult<void> TcpTransport::set_read_timeout(Timeout timeout) {
  const std::uint32_t millis = TRY(receive_timeout_millis(timeout));
  return stream_.set_receive_timeout(millis);
}

IoResult<bool> TcpTransport::wait_readable(Timeout timeout) {
  TRY(set_read_timeout(timeout));
  std::uint8_t byte = 0;
  // Peeking leaves the byte in the stream, so the next read still gets it.
  auto n = stream_.peek({&byte, 1});
  while (!n && n.error().kind == IoErrorKind::interrupted) n = stream_.peek({&byte, 1});
  if (n) {
    if (*n == 0) return std::unexpected(IoError::of(IoErrorKind::unexpected_eof, "the peer closed the connection"));
    return true;
  }
  switch (n.error().kind) {
    // Reported as the peer's end, so the caller sees one error kind for both forms of a closed
    // connection.
    case IoErrorKind::shut_down:
      return std::unexpected(IoError::of(IoErrorKind::unexpected_eof, n.error().message));
    case IoErrorKind::timed_out: return false;
    default: return std::unexpected(n.error());
  }
}

void TcpTransport::close() { (void)stream_.shutdown_both(); }

}  // namespace quorvant::p2p
