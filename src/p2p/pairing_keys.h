// The key material both sides derive from a pairing code, without exchanging anything.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvant::p2p {

using Key32 = std::array<std::uint8_t, 32>;

// Protocol constants: the associated data that binds a rendezvous record's encryption to its
// role (host 4 bytes, helper 6 bytes); both sides of every installation use these exact bytes.
inline constexpr std::string_view RECORD_LABEL_HOST = "host";
inline constexpr std::string_view RECORD_LABEL_CLIENT = "client";

struct PairingKeys {
  Key32 psk;          // pre-shared key of the encrypted session
  Key32 host_seed;    // signing seed of the host's rendezvous record
  Key32 client_seed;  // signing seed of the helper's rendezvous record
  Key32 record_key;   // encryption key of both rendezvous records
  std::array<std::uint8_t, 16> room_id;  // marks the punch probes of this pair of machines

  bool operator==(const PairingKeys&) const = default;
};

// Keeps the ASCII letters and digits of `code`, upper-cased; everything else is dropped.
std::string normalize_pairing_code(std::string_view code);

// Argon2id of the normalised code (memory-hard: ~19 MiB and tens of milliseconds), then one
// SHA-256 per key. Never fails; any text, the empty one included, yields keys.
PairingKeys derive_pairing_key(std::string_view code);

}  // namespace quorvant::p2p
