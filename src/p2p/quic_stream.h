// The QUIC form of Transport: one bidirectional stream of a QUIC connection. Received bytes are
// taken in chunks of up to 65,536 bytes, one blocking call into the network runtime per chunk;
// each write is one blocking call with the endpoint's write deadline (30 s). One thread at a
// time uses it; it must not be used from a network runtime worker (that aborts).
#pragma once

#include <cstdint>
#include <vector>

#include "p2p/quic_endpoint.h"
#include "p2p/transport.h"

namespace quorvant::p2p {

// Bytes asked for per refill.
inline constexpr size_t QUIC_CHUNK = 65536;
// Application code and reason of close().
inline constexpr std::uint64_t QUIC_CLOSE_CODE = 0;
inline constexpr const char* QUIC_CLOSE_REASON = "bye";

class QuicStream final : public Transport {
 public:
  // `endpoint` is held only so that the endpoint and its socket outlive the stream.
  QuicStream(QuicEndpointHandle endpoint, QuicConnHandle connection, std::int64_t stream_id);
  // Finishes the sending direction, stops the receiving one with code 0 unless the peer's data
  // were read to the end, then lets go of the connection handle and last of the endpoint handle.
  ~QuicStream() override;

  IoResult<size_t> read(std::span<std::uint8_t> buffer) override { return quic_read(buffer); }
  IoResult<size_t> write(std::span<const std::uint8_t> bytes) override { return quic_write(bytes); }
  // Nothing is buffered on the sending side.
  IoResult<void> flush() override { return {}; }
  // True at once while unread bytes remain (the stored read time-out is not used); else one
  // refill bounded by `timeout`.
  IoResult<bool> wait_readable(Timeout timeout) override;
  // Stores the time-out for later reads; always succeeds.
  IoResult<void> set_read_timeout(Timeout timeout) override;
  // Closes the whole connection with code 0 and reason "bye".
  void close() override;

  // Serves from the buffered chunk, refilling with the stored read time-out when it is used up:
  // timed_out (nothing consumed), unexpected_eof once the peer finished, connection_reset with
  // the QUIC layer's text.
  IoResult<size_t> quic_read(std::span<std::uint8_t> destination);
  // One refill: true with a new chunk, false when `timeout` passed (buffer unchanged), or an error.
  IoResult<bool> quic_fill_buffer(Timeout timeout);
  // All of `source` or an error: timed_out past the write deadline, connection_reset with the text.
  IoResult<size_t> quic_write(std::span<const std::uint8_t> source);

  const std::vector<std::uint8_t>& buffer() const { return buffer_; }
  size_t position() const { return position_; }
  Timeout read_timeout() const { return read_timeout_; }
  const QuicConnHandle& connection() const { return connection_; }
  std::int64_t id() const { return id_; }
  // The connection's round-trip estimate in whole milliseconds.
  std::uint64_t rtt_ms() { return connection_->rtt_ms(); }

 private:
  QuicEndpointHandle endpoint_;
  QuicConnHandle connection_;
  std::int64_t id_;
  std::vector<std::uint8_t> buffer_;
  size_t position_ = 0;
  Timeout read_timeout_;
  bool read_to_end_ = false;
};

}  // namespace quorvant::p2p
