/*
 * Computes SHA-256 through OpenSSL's EVP interface: the constructor starts a context, update feeds
 * it, finish closes it and the destructor frees it. A failing OpenSSL call aborts the process, so
 * callers have no error to check.
 */
#include "core/sha256.h"

#include <cstdlib>

#include <openssl/evp.h>

#include "core/hex.h"
#include "core/wipe.h"

namespace quorvant::core {

// Defined here so that users of the class need no OpenSSL header.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

std::string Sha256::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx, out, &len) != 1) std::abort();
  std::string digest(reinterpret_cast<const char*>(out), len);
  wipe(out, sizeof out);  // digests of keys are keys
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return to_hex(digest.finish());
}

}  // namespace quorvant::core
