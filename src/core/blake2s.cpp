/*
 * Computes BLAKE2s-256 digests and HMACs based on it through OpenSSL's EVP interface. The parts go
 * into one context in order, so the result is that of their concatenation: "ab", "c" and "a", "bc"
 * give the same digest. The fetched algorithms are shared by all calls, while each call has its
 * own context.
 */
#include "core/blake2s.h"

#include <cstdlib>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "core/evp_check.h"

namespace quorvant::core {
namespace {

EVP_MD* blake2s_md() {
  // Fetched once, on first use, with initialization that is thread-safe by the language; kept
  // until the process ends.
  static EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
    if (!fetched) std::abort();
    return fetched;
  }();
  return md;
}

EVP_MAC* hmac() {
  static EVP_MAC* mac = [] {
    EVP_MAC* fetched = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!fetched) std::abort();
    return fetched;
  }();
  return mac;
}

}  // namespace

Blake2sDigest blake2s(std::initializer_list<ByteView> parts) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) std::abort();
  evp_check(EVP_DigestInit_ex(ctx, blake2s_md(), nullptr));
  for (ByteView part : parts) evp_check(EVP_DigestUpdate(ctx, part.data(), part.size()));
  Blake2sDigest digest;
  unsigned int length = 0;
  evp_check(EVP_DigestFinal_ex(ctx, digest.data(), &length));
  EVP_MD_CTX_free(ctx);
  if (length != digest.size()) std::abort();
  return digest;
}

Blake2sDigest hmac_blake2s(ByteView key, std::initializer_list<ByteView> parts) {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac());
  if (!ctx) std::abort();
  char digest_name[] = "BLAKE2S-256";
  // Length 0 makes OpenSSL measure the name with strlen.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  // OpenSSL refuses a null key pointer even for a zero length.
  static const std::uint8_t EMPTY = 0;
  // The key and digest must be set before the first update.
  evp_check(EVP_MAC_init(ctx, key.empty() ? &EMPTY : key.data(), key.size(), params));
  for (ByteView part : parts) evp_check(EVP_MAC_update(ctx, part.data(), part.size()));
  Blake2sDigest digest;
  size_t length = 0;
  evp_check(EVP_MAC_final(ctx, digest.data(), &length, digest.size()));
  EVP_MAC_CTX_free(ctx);
  if (length != digest.size()) std::abort();
  return digest;
}

}  // namespace quorvant::core
