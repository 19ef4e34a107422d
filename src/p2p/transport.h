// The connected, blocking, two-way byte stream a maintenance session runs on, and its LAN TCP form.
// One thread at a time uses a transport; it has no lock of its own. Only close() may come from
// another thread beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/io_error.h"
#include "platform/socket.h"

namespace quorvant::p2p {

using platform::IoError;
using platform::IoErrorKind;
using platform::IoResult;
using Timeout = std::optional<std::chrono::nanoseconds>;  // absent: wait without limit

class Transport {
 public:
  virtual ~Transport() = default;

  // Reads some bytes into `buffer`; 0 means the peer closed. Past the read time-out: timed_out.
  virtual IoResult<size_t> read(std::span<std::uint8_t> buffer) = 0;
  // Writes some of `bytes`; returns how many were taken.
  virtual IoResult<size_t> write(std::span<const std::uint8_t> bytes) = 0;
  // Pushes out anything buffered on the sending side.
  virtual IoResult<void> flush() = 0;
  // True when at least one byte can be read; false when `timeout` passed first;
  // unexpected_eof when the peer closed.
  virtual IoResult<bool> wait_readable(Timeout timeout) = 0;
  // The limit for each later read.
  virtual IoResult<void> set_read_timeout(Timeout timeout) = 0;
  // Ends the connection in both directions; failures are ignored. Safe from another thread while
  // the using one is blocked in a read or write, which then fails.
  virtual void close() = 0;
  // Ends the connection so that the peer learns it was turned away unread: over TCP its next
  // read or write fails with connection_reset, never an orderly end (the form without one: close).
  // Only from the using thread.
  virtual void reset() { close(); }

  // Fills `buffer` completely, retrying interrupted reads; unexpected_eof ("failed to fill
  // whole buffer") when the peer closes first.
  IoResult<void> read_exact(std::span<std::uint8_t> buffer);
  // Writes all of `bytes`, retrying interrupted writes; write_zero when a write takes nothing.
  IoResult<void> write_all(std::span<const std::uint8_t> bytes);
};

// The system's receive time-out for `timeout`: whole milliseconds rounded up, capped at
// 2^32−1; absent gives 0 (none). A zero duration is refused with invalid_input.
IoResult<std::uint32_t> receive_timeout_millis(Timeout timeout);

// A connected TCP socket in blocking mode; holds nothing beyond the socket.
class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(platform::TcpStream stream) : stream_(std::move(stream)) {}

  IoResult<size_t> read(std::span<std::uint8_t> buffer) override;
  IoResult<size_t> write(std::span<const std::uint8_t> bytes) override;
  IoResult<void> flush() override { return {}; }
  // Sets the receive time-out to `timeout` (it stays set for later reads) and peeks one byte.
  IoResult<bool> wait_readable(Timeout timeout) override;
  IoResult<void> set_read_timeout(Timeout timeout) override;
  void close() override;
  void reset() override { stream_.reset(); }

 private:
  platform::TcpStream stream_;
};

}  // namespace quorvant::p2p
