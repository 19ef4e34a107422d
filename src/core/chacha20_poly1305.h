// ChaCha20-Poly1305 authenticated encryption (RFC 8439): 32-byte key, 12-byte nonce, 16-byte tag.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace quorvant::core {

inline constexpr size_t AEAD_TAG_LEN = 16;
using AeadKey = std::array<std::uint8_t, 32>;
using AeadNonce = std::array<std::uint8_t, 12>;

// A cipher context kept for any number of seal and open calls, so that a stream of messages costs
// no allocation per message. Not thread-safe.
class AeadContext {
 public:
  AeadContext();
  ~AeadContext();
  AeadContext(const AeadContext&) = delete;
  AeadContext& operator=(const AeadContext&) = delete;
  void* native() const { return ctx_; }

 private:
  void* ctx_;
};

// As chacha20_poly1305_seal, the plaintext being `parts` one after the other, on `context`.
void chacha20_poly1305_seal_parts(AeadContext& context, const AeadKey& key, const AeadNonce& nonce,
                                  ByteView associated_data, std::span<const ByteView> parts, std::span<std::uint8_t> out);
// As chacha20_poly1305_open, on `context`, the plaintext written into `outs` one after the other
// (their sizes add up to sealed − 16 bytes), so that a caller may split off a header in place.
bool chacha20_poly1305_open_parts(AeadContext& context, const AeadKey& key, const AeadNonce& nonce,
                                  ByteView associated_data, ByteView sealed, std::span<const std::span<std::uint8_t>> outs);
// As chacha20_poly1305_open, on `context`.
bool chacha20_poly1305_open(AeadContext& context, const AeadKey& key, const AeadNonce& nonce,
                            ByteView associated_data, ByteView sealed, std::span<std::uint8_t> out);

// Writes the ciphertext followed by the tag into `out`, which holds exactly plaintext + 16 bytes.
void chacha20_poly1305_seal(const AeadKey& key, const AeadNonce& nonce, ByteView associated_data,
                            ByteView plaintext, std::span<std::uint8_t> out);

// Checks the tag at the end of `sealed` and writes the plaintext into `out` (sealed − 16 bytes).
// False when `sealed` is shorter than a tag or does not authenticate; `out` is then meaningless.
bool chacha20_poly1305_open(const AeadKey& key, const AeadNonce& nonce, ByteView associated_data, ByteView sealed,
                            std::span<std::uint8_t> out);

}  // namespace quorvant::core
