/*
 * Adapts one QUIC stream to the blocking byte-stream interface. Reads are served from one received
 * chunk; when it is used up, the next is fetched through the connection, with the spent vector
 * passed along for reuse. The buffer and its read position are plain shared state without a lock.
 * Stream outcomes become I/O errors here, so the peer's FIN reaches the caller as an error, not as
 * a zero count.
 */
#include "p2p/quic_stream.h"

#include <algorithm>
#include <cstring>

#include "core/try.h"

namespace quorvant::p2p {

QuicStream::QuicStream(QuicEndpointHandle endpoint, QuicConnHandle connection, std::int64_t stream_id)
    : endpoint_(std::move(endpoint)), connection_(std::move(connection)), id_(stream_id) {}

QuicStream::~QuicStream() {
  connection_->finish(id_);
  // A read that failed or timed out leaves read_to_end_ false, so the peer is still told to stop.
  if (!read_to_end_) connection_->stop_sending(id_, 0);
  connection_.reset();
  endpoint_.reset();
}

IoResult<size_t> QuicStream::quic_read(std::span<std::uint8_t> destination) {
  for (;;) {
    if (position_ < buffer_.size()) {
      size_t count = std::min(destination.size(), buffer_.size() - position_);
      std::memcpy(destination.data(), buffer_.data() + position_, count);
      position_ += count;
      // With 65,536 bytes buffered, reads of 1,000 give 65 full ones and then 536: a short count
      // does not mean the end.
      return count;
    }
    const bool filled = TRY(quic_fill_buffer(read_timeout_));
    if (!filled) return std::unexpected(IoError::of(IoErrorKind::timed_out, "QUIC: время чтения истекло"));
  }
}

// Call it with the buffer used up, as both callers check first: unread bytes would be lost.
IoResult<bool> QuicStream::quic_fill_buffer(Timeout timeout) {
  // Every byte of the buffer was read: its storage goes back for the next bytes.
  position_ = 0;
  StreamRead got = connection_->read(id_, QUIC_CHUNK, timeout, std::move(buffer_));
  // A moved-from vector has unspecified contents; clearing it keeps the position check valid when
  // no data came.
  buffer_.clear();
  switch (got.outcome) {
    case StreamOutcome::data:
      buffer_ = std::move(got.bytes);
      position_ = 0;
      return true;
    case StreamOutcome::timed_out:
      return false;
    case StreamOutcome::finished:
      read_to_end_ = true;
      return std::unexpected(IoError::of(IoErrorKind::unexpected_eof, "QUIC: партнёр закончил поток"));
    case StreamOutcome::failed:
      break;
  }
  return std::unexpected(IoError::of(IoErrorKind::connection_reset, got.error));
}

IoResult<bool> QuicStream::wait_readable(Timeout timeout) {
  if (position_ < buffer_.size()) return true;
  return quic_fill_buffer(timeout);
}

IoResult<void> QuicStream::set_read_timeout(Timeout timeout) {
  read_timeout_ = timeout;
  return {};
}

// After timed_out part of the bytes may still go out, so repeating the same write could send them
// twice.
IoResult<size_t> QuicStream::quic_write(std::span<const std::uint8_t> source) {
  StreamWrite sent = connection_->write(id_, source, connection_->timings().write_deadline);
  switch (sent.outcome) {
    case StreamOutcome::data:
      return source.size();
    case StreamOutcome::timed_out:
      return std::unexpected(IoError::of(IoErrorKind::timed_out, "QUIC: запись не закончилась вовремя"));
    default:
      return std::unexpected(IoError::of(IoErrorKind::connection_reset, sent.error));
  }
}

void QuicStream::close() { connection_->close(QUIC_CLOSE_CODE, QUIC_CLOSE_REASON); }

}  // namespace quorvant::p2p
