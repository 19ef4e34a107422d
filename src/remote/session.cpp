#include "remote/session.h"

#include <cstring>
#include <limits>

#include "core/json.h"
#include "core/json_wire.h"
#include "core/try.h"
#include "platform/clock.h"

namespace quorvant::remote {
namespace {

std::unexpected<IoError> invalid_data(std::string text) {
  return std::unexpected(IoError::of(IoErrorKind::invalid_data, std::move(text)));
}

}  // namespace

SecureSession::SecureSession(std::unique_ptr<p2p::Transport> transport, NoiseTransport cipher, SessionTimeouts timeouts)
    : transport_(std::move(transport)), cipher_(cipher), timeouts_(timeouts) {}

IoResult<void> read_frame_into(p2p::Transport& transport, core::Bytes& body) {
  std::uint8_t header[2];
  if (auto r = transport.read_exact(header); !r) return r;
  body.resize(static_cast<size_t>(header[0]) << 8 | header[1]);
  return transport.read_exact(body);
}

IoResult<core::Bytes> read_frame(p2p::Transport& transport) {
  core::Bytes body;
  TRY(read_frame_into(transport, body));
  return body;
}

IoResult<void> write_frame(p2p::Transport& transport, core::ByteView body) {
  if (body.size() > std::numeric_limits<std::uint16_t>::max()) return invalid_data("frame too long");
  // One write for length and body: two small writes on TCP meet the peer's delayed
  // acknowledgement and cost every round trip about 40 ms.
  core::Bytes frame;
  frame.reserve(body.size() + 2);
  frame.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
  frame.insert(frame.end(), body.begin(), body.end());
  if (auto r = transport.write_all(frame); !r) return r;
  return transport.flush();
}

namespace {

// Sealed frames are gathered up to this many bytes before one write: a megabyte message then
// costs a few system calls instead of one per chunk, and the reader wakes once for several.
constexpr size_t WRITE_BATCH = 256 * 1024;

// Seals the flag and `data` straight onto the end of `out` behind the frame's length.
IoResult<void> seal_chunk(SecureSession& session, std::uint8_t flag, core::ByteView data, core::Bytes& out) {
  size_t plaintext = 1 + data.size();
  if (plaintext > NOISE_MAX_PLAINTEXT) return invalid_data("message too long");
  size_t sealed = session.cipher().send.sealed_size(plaintext);
  size_t at = out.size();
  out.resize(at + 2 + sealed);
  out[at] = static_cast<std::uint8_t>(sealed >> 8);
  out[at + 1] = static_cast<std::uint8_t>(sealed & 0xFF);
  const core::ByteView parts[] = {core::ByteView(&flag, 1), data};
  if (auto enc = session.cipher().send.encrypt_parts_with_ad({}, parts, std::span(out).subspan(at + 2)); !enc)
    return invalid_data(enc.error());
  return {};
}

IoResult<void> write_out(SecureSession& session, core::Bytes& out) {
  if (auto w = session.transport().write_all(out); !w) return w;
  out.clear();
  return session.transport().flush();
}

}  // namespace

IoResult<void> send_message(SecureSession& session, const Json& message) {
  SecureSession::Buffers& buffers = session.send_buffers();
  buffers.text.clear();
  if (auto text = core::append_compact_sorted(message, buffers.text); !text) return invalid_data(text.error());
  core::ByteView bytes = core::as_bytes(buffers.text);
  core::Bytes& out = buffers.frame;
  out.clear();
  size_t offset = 0;
  do {
    size_t length = std::min(bytes.size() - offset, MAX_CHUNK_WRITTEN);
    bool last = offset + length == bytes.size();
    if (auto sealed = seal_chunk(session, last ? 0 : 1, bytes.subspan(offset, length), out); !sealed) return sealed;
    offset += length;
    if (last || out.size() + 2 + NOISE_MAX_MESSAGE > WRITE_BATCH) {
      if (auto sent = write_out(session, out); !sent) return sent;
    }
  } while (offset < bytes.size());
  return {};
}

namespace {

// Bytes asked for per read: room for several whole frames (a frame is at most 2 + 65,535).
constexpr size_t READ_AHEAD_BYTES = 256 * 1024;

// Makes at least `need` unread bytes ready, reading what the transport has each time; each read
// may wait only for what is left of the message's time.
IoResult<void> fill(p2p::Transport& transport, SecureSession::ReadAhead& ahead, size_t need,
                    platform::MonoTime deadline) {
  if (ahead.empty()) ahead.begin = ahead.end = 0;
  if (ahead.end - ahead.begin >= need) return {};
  if (ahead.bytes.size() < READ_AHEAD_BYTES) ahead.bytes.resize(READ_AHEAD_BYTES);
  if (ahead.bytes.size() - ahead.begin < need) {  // the frame's tail would not fit behind it
    std::memmove(ahead.bytes.data(), ahead.bytes.data() + ahead.begin, ahead.end - ahead.begin);
    ahead.end -= ahead.begin;
    ahead.begin = 0;
  }
  while (ahead.end - ahead.begin < need) {
    auto left = deadline - platform::monotonic_now();
    if (left <= std::chrono::nanoseconds::zero()) return std::unexpected(IoError::of(IoErrorKind::timed_out, MESSAGE_LATE_MESSAGE));
    TRY(transport.set_read_timeout(left));
    auto n = transport.read(std::span(ahead.bytes).subspan(ahead.end));
    if (!n) {
      if (n.error().kind == IoErrorKind::interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) return std::unexpected(IoError::of(IoErrorKind::unexpected_eof, "failed to fill whole buffer"));
    ahead.end += *n;
  }
  return {};
}

// The next frame's body, in place in the read-ahead buffer (valid until the next fill).
IoResult<core::ByteView> next_frame(p2p::Transport& transport, SecureSession::ReadAhead& ahead,
                                    platform::MonoTime deadline) {
  TRY(fill(transport, ahead, 2, deadline));
  size_t length = static_cast<size_t>(ahead.bytes[ahead.begin]) << 8 | ahead.bytes[ahead.begin + 1];
  TRY(fill(transport, ahead, 2 + length, deadline));
  core::ByteView frame = core::ByteView(ahead.bytes).subspan(ahead.begin + 2, length);
  ahead.begin += 2 + length;
  return frame;
}

// Decrypts one chunk straight onto the end of `message`, its flag byte apart: no copy of the
// chunk is made. The flag, or an error; an empty chunk has none.
std::expected<std::optional<std::uint8_t>, NoiseError> open_chunk(CipherState& cipher, core::ByteView frame,
                                                                  std::string& message) {
  size_t length = frame.size() - NOISE_TAG_LEN;
  std::uint8_t flag = 0;
  size_t at = message.size();
  std::expected<void, NoiseError> opened;
  size_t body = length > 0 ? length - 1 : 0;
  message.resize_and_overwrite(at + body, [&](char* data, size_t) {
    const std::span<std::uint8_t> outs[] = {{&flag, length - body}, {reinterpret_cast<std::uint8_t*>(data) + at, body}};
    opened = cipher.decrypt_parts_with_ad({}, frame, outs);
    return opened ? at + body : at;
  });
  TRY(opened);
  if (length == 0) return std::nullopt;
  return flag;
}

}  // namespace

IoResult<std::optional<Json>> recv_message(SecureSession& session, p2p::Timeout wait) {
  p2p::Transport& transport = session.transport();
  SecureSession::ReadAhead& ahead = session.read_ahead();
  if (ahead.empty()) {
    const bool readable = TRY(transport.wait_readable(wait));
    if (!readable) return std::optional<Json>{};
  }
  // The message's time runs from its first byte, however the peer spreads its bytes over reads.
  const platform::MonoTime deadline = platform::monotonic_now() + session.timeouts().message_read;

  std::string& message = session.receive_buffers().text;
  message.clear();
  for (;;) {
    const core::ByteView frame = TRY(next_frame(transport, ahead, deadline));
    if (frame.size() < NOISE_TAG_LEN) return invalid_data("decrypt error: message shorter than its tag");
    auto flag = open_chunk(session.cipher().receive, frame, message);
    if (!flag) return invalid_data(flag.error());
    if (!*flag) return invalid_data(EMPTY_FRAME_MESSAGE);
    if (**flag == 0) break;
    // Only a chunk that announces more is held to the cap: peers rely on a final chunk past it.
    if (message.size() > MAX_MESSAGE_READ) return invalid_data(MESSAGE_TOO_LARGE_MESSAGE);
  }
  auto value = core::parse_json_wire(message, MAX_MESSAGE_DEPTH);
  if (!value) return invalid_data("JSON: " + value.error());
  return std::optional<Json>(std::move(*value));
}

}  // namespace quorvant::remote
