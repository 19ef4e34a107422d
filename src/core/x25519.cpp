/*
 * Turns raw 32-byte keys into OpenSSL EVP objects, whose owning pointers free them on every
 * return. Both public functions load the private key through the same helper. A failed OpenSSL
 * setup step aborts the process, while a refused peer key or a failed derivation comes back as
 * nullopt for the caller to handle.
 */
#include "core/x25519.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

namespace quorvant::core {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

Pkey private_pkey(const X25519Key& key) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
  if (!pkey) std::abort();
  return pkey;
}

}  // namespace

X25519Key x25519_public_key(const X25519Key& private_key) {
  Pkey pkey = private_pkey(private_key);
  X25519Key out;
  // The length goes in as the buffer's capacity and comes back as the number of bytes written, so
  // anything but 32 counts as failure.
  size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &length) != 1 || length != out.size()) std::abort();
  return out;
}

std::optional<X25519Key> x25519_shared_secret(const X25519Key& private_key, const X25519Key& peer_public) {
  Pkey own = private_pkey(private_key);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
  if (!peer) std::abort();
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) std::abort();
  // OpenSSL refuses to derive an all-zero secret; that is the peer's fault, not ours.
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) return std::nullopt;
  X25519Key out;
  size_t length = out.size();
  if (EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != out.size()) return std::nullopt;
  return out;
}

}  // namespace quorvant::core
