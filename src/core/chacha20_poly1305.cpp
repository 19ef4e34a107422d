#include "core/chacha20_poly1305.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

namespace quorvant::core {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

void check(int ok) {
  if (ok != 1) std::abort();
}

const EVP_CIPHER* cipher() {
  static EVP_CIPHER* fetched = [] {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (!c) std::abort();
    return c;
  }();
  return fetched;
}

int length_of(size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) std::abort();
  return static_cast<int>(size);
}

}  // namespace

void chacha20_poly1305_seal(const AeadKey& key, const AeadNonce& nonce, ByteView associated_data,
                            ByteView plaintext, std::span<std::uint8_t> out) {
  if (out.size() != plaintext.size() + AEAD_TAG_LEN) std::abort();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) std::abort();
  check(EVP_EncryptInit_ex2(ctx.get(), cipher(), key.data(), nonce.data(), nullptr));
  int n = 0;
  if (!associated_data.empty())
    check(EVP_EncryptUpdate(ctx.get(), nullptr, &n, associated_data.data(), length_of(associated_data.size())));
  int written = 0;
  if (!plaintext.empty())
    check(EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(), length_of(plaintext.size())));
  check(EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &n));
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, AEAD_TAG_LEN, out.data() + plaintext.size()));
}

bool chacha20_poly1305_open(const AeadKey& key, const AeadNonce& nonce, ByteView associated_data, ByteView sealed,
                            std::span<std::uint8_t> out) {
  if (sealed.size() < AEAD_TAG_LEN) return false;
  size_t body = sealed.size() - AEAD_TAG_LEN;
  if (out.size() != body) std::abort();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) std::abort();
  check(EVP_DecryptInit_ex2(ctx.get(), cipher(), key.data(), nonce.data(), nullptr));
  int n = 0;
  if (!associated_data.empty())
    check(EVP_DecryptUpdate(ctx.get(), nullptr, &n, associated_data.data(), length_of(associated_data.size())));
  int written = 0;
  if (body > 0) check(EVP_DecryptUpdate(ctx.get(), out.data(), &written, sealed.data(), length_of(body)));
  std::uint8_t tag[AEAD_TAG_LEN];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end(), tag);
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, AEAD_TAG_LEN, tag));
  return EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &n) == 1;
}

}  // namespace quorvant::core
