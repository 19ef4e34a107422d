/*
 * Seals and opens messages with OpenSSL's ChaCha20-Poly1305, gathering the plaintext from several
 * pieces or scattering it into several. The single-buffer functions end up in the two _parts
 * functions, and those without a context make a temporary one. Each call sets key and nonce
 * afresh, feeds the associated data, then the text, and handles the tag around the final step.
 * Buffer sizes that do not add up end the process, while a message that does not authenticate
 * gives false.
 */
#include "core/chacha20_poly1305.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <openssl/evp.h>

#include "core/evp_check.h"

namespace quorvant::core {
namespace {

// Fetched on first use and kept for the life of the process, so later calls skip the lookup;
// initialising the static is thread-safe.
const EVP_CIPHER* cipher() {
  static EVP_CIPHER* fetched = [] {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (!c) std::abort();
    return c;
  }();
  return fetched;
}

// The cipher only on a context's first use: given again, it would make the context anew.
const EVP_CIPHER* cipher_once(EVP_CIPHER_CTX* ctx) { return EVP_CIPHER_CTX_get0_cipher(ctx) ? nullptr : cipher(); }

// EVP updates take lengths as int, so the INT_MAX limit applies to each piece, not to the whole
// message.
int length_of(size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) std::abort();
  return static_cast<int>(size);
}

}  // namespace

AeadContext::AeadContext() : ctx_(EVP_CIPHER_CTX_new()) {
  if (!ctx_) std::abort();
}

AeadContext::~AeadContext() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

// A key and nonce pair must not seal two different messages: the same keystream would cover both.
void chacha20_poly1305_seal_parts(AeadContext& context, const AeadKey& key, const AeadNonce& nonce,
                                  ByteView associated_data, std::span<const ByteView> parts, std::span<std::uint8_t> out) {
  size_t total = 0;
  for (ByteView part : parts) total += part.size();
  // Parts of 4 and 10 bytes need an out of exactly 30: ciphertext in bytes 0 to 13, tag in 14 to
  // 29.
  if (out.size() != total + AEAD_TAG_LEN) std::abort();
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(context.native());
  evp_check(EVP_EncryptInit_ex2(ctx, cipher_once(ctx), key.data(), nonce.data(), nullptr));
  int n = 0;
  // A null output marks the input as associated data, which has to go in before the plaintext.
  if (!associated_data.empty())
    evp_check(EVP_EncryptUpdate(ctx, nullptr, &n, associated_data.data(), length_of(associated_data.size())));
  size_t written = 0;
  for (ByteView part : parts) {
    if (part.empty()) continue;
    int w = 0;
    evp_check(EVP_EncryptUpdate(ctx, out.data() + written, &w, part.data(), length_of(part.size())));
    written += static_cast<size_t>(w);
  }
  // Adds no bytes for a stream cipher, but completes the tag that the next call reads.
  evp_check(EVP_EncryptFinal_ex(ctx, out.data() + written, &n));
  evp_check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, AEAD_TAG_LEN, out.data() + total));
}

bool chacha20_poly1305_open_parts(AeadContext& context, const AeadKey& key, const AeadNonce& nonce,
                                  ByteView associated_data, ByteView sealed, std::span<const std::span<std::uint8_t>> outs) {
  if (sealed.size() < AEAD_TAG_LEN) return false;
  size_t body = sealed.size() - AEAD_TAG_LEN;
  size_t total = 0;
  for (auto out : outs) total += out.size();
  if (total != body) std::abort();
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(context.native());
  evp_check(EVP_DecryptInit_ex2(ctx, cipher_once(ctx), key.data(), nonce.data(), nullptr));
  int n = 0;
  if (!associated_data.empty())
    evp_check(EVP_DecryptUpdate(ctx, nullptr, &n, associated_data.data(), length_of(associated_data.size())));
  size_t read = 0;
  std::uint8_t* last = nullptr;
  for (auto out : outs) {
    if (out.empty()) continue;
    int written = 0;
    // Plaintext lands in outs before the tag is checked, so a caller must discard it when the
    // answer is false.
    evp_check(EVP_DecryptUpdate(ctx, out.data(), &written, sealed.data() + read, length_of(out.size())));
    read += out.size();
    last = out.data() + written;
  }
  std::uint8_t tag[AEAD_TAG_LEN];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end(), tag);
  evp_check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, AEAD_TAG_LEN, tag));
  // Gives the final call a valid output pointer when every out is empty.
  std::uint8_t none[1];
  return EVP_DecryptFinal_ex(ctx, last ? last : none, &n) == 1;
}

bool chacha20_poly1305_open(AeadContext& context, const AeadKey& key, const AeadNonce& nonce,
                            ByteView associated_data, ByteView sealed, std::span<std::uint8_t> out) {
  const std::span<std::uint8_t> outs[] = {out};
  return chacha20_poly1305_open_parts(context, key, nonce, associated_data, sealed, outs);
}

void chacha20_poly1305_seal(const AeadKey& key, const AeadNonce& nonce, ByteView associated_data,
                            ByteView plaintext, std::span<std::uint8_t> out) {
  AeadContext context;
  const ByteView parts[] = {plaintext};
  chacha20_poly1305_seal_parts(context, key, nonce, associated_data, parts, out);
}

bool chacha20_poly1305_open(const AeadKey& key, const AeadNonce& nonce, ByteView associated_data, ByteView sealed,
                            std::span<std::uint8_t> out) {
  AeadContext context;
  return chacha20_poly1305_open(context, key, nonce, associated_data, sealed, out);
}

}  // namespace quorvant::core
