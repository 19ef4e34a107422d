// BLAKE2s-256 and HMAC over it (RFC 2104 with BLAKE2s as the hash), as the Noise framework uses them.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "core/bytes.h"

namespace quorvant::core {

inline constexpr size_t BLAKE2S_LEN = 32;
using Blake2sDigest = std::array<std::uint8_t, BLAKE2S_LEN>;

// BLAKE2s-256 of the concatenation of `parts`.
Blake2sDigest blake2s(std::initializer_list<ByteView> parts);

// HMAC-BLAKE2s with `key` over the concatenation of `parts`.
Blake2sDigest hmac_blake2s(ByteView key, std::initializer_list<ByteView> parts);

}  // namespace quorvant::core
