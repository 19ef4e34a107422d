// The encrypted maintenance session: frames, chunks and JSON messages over a Transport.
//   frame   = u16 big-endian length ‖ bytes
//   chunk   = flag (1: more chunks follow, 0: last) ‖ up to 60,000 message bytes, encrypted into one frame
//   message = one JSON value, compact, object keys in ascending byte order
// send_message and recv_message both advance the cipher state: never overlap them on one session.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/json_fwd.h"
#include "p2p/transport.h"
#include "remote/noise.h"

namespace quorvant::remote {

using p2p::IoError;
using p2p::IoErrorKind;
using p2p::IoResult;

inline constexpr size_t MAX_CHUNK_WRITTEN = 60000;
inline constexpr size_t MAX_MESSAGE_READ = 8 * 1024 * 1024;  // tested after each continuation chunk
inline constexpr size_t MAX_MESSAGE_DEPTH = 64;              // deeper JSON would overflow the stack when echoed
inline constexpr const char* EMPTY_FRAME_MESSAGE = "пустой кадр";
inline constexpr const char* MESSAGE_TOO_LARGE_MESSAGE = "слишком большое сообщение";
inline constexpr const char* MESSAGE_LATE_MESSAGE = "сообщение не пришло целиком вовремя";

struct SessionTimeouts {
  std::chrono::nanoseconds handshake_read = std::chrono::seconds(10);  // each handshake read
  std::chrono::nanoseconds message_read = std::chrono::seconds(30);    // one message, from its first byte
};

// An established session: the transport it owns and the Noise transport state.
class SecureSession {
 public:
  SecureSession(std::unique_ptr<p2p::Transport> transport, NoiseTransport cipher, SessionTimeouts timeouts = {});

  p2p::Transport& transport() { return *transport_; }
  NoiseTransport& cipher() { return cipher_; }
  const SessionTimeouts& timeouts() const { return timeouts_; }
  // Ends the connection; the session is not used afterwards.
  void close() { transport_->close(); }

  // Buffers kept from message to message, so that large messages do not make the allocator hand
  // pages back and fault them in again each time.
  struct Buffers {
    std::string text;   // the message being sent or received
    core::Bytes frame;  // sealed frames waiting for one write
  };
  Buffers& send_buffers() { return send_; }
  Buffers& receive_buffers() { return receive_; }

  // Bytes read from the transport ahead of use: one read takes what the transport has, so a
  // frame's length and body, and often several frames, cost one system call instead of two each.
  struct ReadAhead {
    core::Bytes bytes;
    size_t begin = 0;  // the unread bytes are [begin, end)
    size_t end = 0;
    bool empty() const { return begin == end; }
  };
  ReadAhead& read_ahead() { return read_ahead_; }

 private:
  std::unique_ptr<p2p::Transport> transport_;
  NoiseTransport cipher_;
  SessionTimeouts timeouts_;
  Buffers send_;
  Buffers receive_;
  ReadAhead read_ahead_;
};

// Reads one frame: its 2-byte length, then exactly that many bytes (none for length 0).
IoResult<core::Bytes> read_frame(p2p::Transport& transport);
// The same into `body`, whose storage is reused.
IoResult<void> read_frame_into(p2p::Transport& transport, core::Bytes& body);
// Writes the 2-byte length and `body` (at most 65,535 bytes), then flushes.
IoResult<void> write_frame(p2p::Transport& transport, core::ByteView body);

// Sends `message` as chunks of at most 60,000 bytes, each encrypted into its own frame. A failure
// after the first frame leaves the session unusable.
IoResult<void> send_message(SecureSession& session, const Json& message);

// The next message; nullopt when nothing arrived within `wait` (nothing consumed). Once a
// message has begun it must be whole within the session's message_read, however its bytes are
// spread over reads (timed_out otherwise); a continuation chunk that takes the message past
// MAX_MESSAGE_READ is refused, and the final chunk is appended without that test, so a message
// holds at most MAX_MESSAGE_READ and one chunk. Protocol violations are invalid_data errors;
// every error breaks the session.
IoResult<std::optional<Json>> recv_message(SecureSession& session, p2p::Timeout wait);

}  // namespace quorvant::remote
