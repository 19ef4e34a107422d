#include "remote/session.h"

#include <limits>

#include "core/json.h"
#include "core/json_wire.h"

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
  if (auto r = read_frame_into(transport, body); !r) return std::unexpected(r.error());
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

// Seals the flag and `data` straight into `frame` behind its length, then writes it in one piece.
IoResult<void> send_chunk(SecureSession& session, std::uint8_t flag, core::ByteView data, core::Bytes& frame) {
  size_t plaintext = 1 + data.size();
  if (plaintext > NOISE_MAX_PLAINTEXT) return invalid_data("message too long");
  size_t sealed = session.cipher().send.sealed_size(plaintext);
  frame.resize(2 + sealed);
  frame[0] = static_cast<std::uint8_t>(sealed >> 8);
  frame[1] = static_cast<std::uint8_t>(sealed & 0xFF);
  const core::ByteView parts[] = {core::ByteView(&flag, 1), data};
  if (auto enc = session.cipher().send.encrypt_parts_with_ad({}, parts, std::span(frame).subspan(2)); !enc)
    return invalid_data(enc.error());
  if (auto w = session.transport().write_all(frame); !w) return w;
  return session.transport().flush();
}

}  // namespace

IoResult<void> send_message(SecureSession& session, const Json& message) {
  SecureSession::Buffers& buffers = session.send_buffers();
  buffers.text.clear();
  if (auto text = core::append_compact_sorted(message, buffers.text); !text) return invalid_data(text.error());
  core::ByteView bytes = core::as_bytes(buffers.text);
  size_t offset = 0;
  do {
    size_t length = std::min(bytes.size() - offset, MAX_CHUNK_WRITTEN);
    bool last = offset + length == bytes.size();
    if (auto sent = send_chunk(session, last ? 0 : 1, bytes.subspan(offset, length), buffers.frame); !sent) return sent;
    offset += length;
  } while (offset < bytes.size());
  return {};
}

IoResult<std::optional<Json>> recv_message(SecureSession& session, p2p::Timeout wait) {
  p2p::Transport& transport = session.transport();
  auto readable = transport.wait_readable(wait);
  if (!readable) return std::unexpected(readable.error());
  if (!*readable) return std::optional<Json>{};
  if (auto set = transport.set_read_timeout(session.timeouts().message_read); !set)
    return std::unexpected(set.error());

  SecureSession::Buffers& buffers = session.receive_buffers();
  std::string& message = buffers.text;
  core::Bytes& plaintext = buffers.chunk;
  message.clear();
  for (;;) {
    if (auto frame = read_frame_into(transport, buffers.frame); !frame) return std::unexpected(frame.error());
    if (buffers.frame.size() < NOISE_TAG_LEN) return invalid_data("decrypt error: message shorter than its tag");
    plaintext.resize(buffers.frame.size() - NOISE_TAG_LEN);
    if (auto dec = session.cipher().receive.decrypt_with_ad({}, buffers.frame, plaintext); !dec)
      return invalid_data(dec.error());
    if (plaintext.empty()) return invalid_data(EMPTY_FRAME_MESSAGE);
    message.append(reinterpret_cast<const char*>(plaintext.data()) + 1, plaintext.size() - 1);
    if (plaintext[0] == 0) break;
    if (message.size() > MAX_MESSAGE_READ) return invalid_data(MESSAGE_TOO_LARGE_MESSAGE);
  }
  auto value = core::parse_json_wire(message, MAX_MESSAGE_DEPTH);
  if (!value) return invalid_data("JSON: " + value.error());
  return std::optional<Json>(std::move(*value));
}

}  // namespace quorvant::remote
