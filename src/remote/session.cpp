#include "remote/session.h"

#include <limits>

#include "core/json.h"

namespace quorvant::remote {
namespace {

std::unexpected<IoError> invalid_data(std::string text) {
  return std::unexpected(IoError::of(IoErrorKind::invalid_data, std::move(text)));
}

}  // namespace

SecureSession::SecureSession(std::unique_ptr<p2p::Transport> transport, NoiseTransport cipher, SessionTimeouts timeouts)
    : transport_(std::move(transport)), cipher_(cipher), timeouts_(timeouts) {}

IoResult<core::Bytes> read_frame(p2p::Transport& transport) {
  std::uint8_t header[2];
  if (auto r = transport.read_exact(header); !r) return std::unexpected(r.error());
  core::Bytes body(static_cast<size_t>(header[0]) << 8 | header[1]);
  if (auto r = transport.read_exact(body); !r) return std::unexpected(r.error());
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

IoResult<void> send_message(SecureSession& session, const Json& message) {
  auto text = core::to_compact_sorted(message);
  if (!text) return invalid_data(text.error());
  core::ByteView bytes = core::as_bytes(*text);

  core::Bytes plaintext, sealed;
  plaintext.reserve(1 + std::min(bytes.size(), MAX_CHUNK_WRITTEN));
  size_t offset = 0;
  do {
    size_t length = std::min(bytes.size() - offset, MAX_CHUNK_WRITTEN);
    bool last = offset + length == bytes.size();
    plaintext.assign(1, last ? 0 : 1);
    plaintext.insert(plaintext.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
    if (plaintext.size() > NOISE_MAX_PLAINTEXT) return invalid_data("message too long");
    sealed.resize(session.cipher().send.sealed_size(plaintext.size()));
    if (auto enc = session.cipher().send.encrypt_with_ad({}, plaintext, sealed); !enc) return invalid_data(enc.error());
    if (auto w = write_frame(session.transport(), sealed); !w) return w;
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

  std::string buffer;
  core::Bytes plaintext;
  for (;;) {
    auto frame = read_frame(transport);
    if (!frame) return std::unexpected(frame.error());
    if (frame->size() < NOISE_TAG_LEN) return invalid_data("decrypt error: message shorter than its tag");
    plaintext.resize(frame->size() - NOISE_TAG_LEN);
    if (auto dec = session.cipher().receive.decrypt_with_ad({}, *frame, plaintext); !dec)
      return invalid_data(dec.error());
    if (plaintext.empty()) return invalid_data(EMPTY_FRAME_MESSAGE);
    buffer.append(reinterpret_cast<const char*>(plaintext.data()) + 1, plaintext.size() - 1);
    if (plaintext[0] == 0) break;
    if (buffer.size() > MAX_MESSAGE_READ) return invalid_data(MESSAGE_TOO_LARGE_MESSAGE);
  }
  core::JsonReadOptions options;
  options.duplicates = core::DuplicateKeys::keep_last;
  options.max_depth = MAX_MESSAGE_DEPTH;
  auto value = core::parse_json_strict(buffer, "JSON", options);
  if (!value) return invalid_data(value.error());
  return std::optional<Json>(std::move(*value));
}

}  // namespace quorvant::remote
