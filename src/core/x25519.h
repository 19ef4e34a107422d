// X25519 Diffie-Hellman (RFC 7748).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quorvant::core {

using X25519Key = std::array<std::uint8_t, 32>;

// The public key of a private key (any 32 bytes; clamping is part of the function).
X25519Key x25519_public_key(const X25519Key& private_key);

// The shared secret; nullopt when it is all zeros (the peer sent a low-order point).
std::optional<X25519Key> x25519_shared_secret(const X25519Key& private_key, const X25519Key& peer_public);

}  // namespace quorvant::core
