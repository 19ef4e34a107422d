/*
 * Turns a pairing code into the session's keys. The code is normalised, stretched by Argon2id into
 * one master key, and that key is hashed with a different label for each result, so both sides get
 * equal keys from the same letters and digits. The password, the master key and the intermediate
 * digests are wiped after use.
 */
#include "p2p/pairing_keys.h"

#include <algorithm>
#include <cstdlib>

#include <argon2.h>

#include "core/bytes.h"
#include "core/sha256.h"
#include "core/wipe.h"

namespace quorvant::p2p {
namespace {

// Protocol constants: both sides of every installation must use these exact bytes, forever.
constexpr std::string_view SALT = "quorvant-pairing-v2";
constexpr std::string_view LABEL_PSK = "psk";
constexpr std::string_view LABEL_HOST_RECORD = "host-rec";
constexpr std::string_view LABEL_CLIENT_RECORD = "client-rec";
constexpr std::string_view LABEL_RECORD_KEY = "enc";
constexpr std::string_view LABEL_ROOM = "room";
static_assert(SALT.size() == 19);

// These three shape the master key just as the salt does: a side with other values gets different
// keys from the same code.
constexpr std::uint32_t ARGON2_MEMORY_KIB = 19456;
constexpr std::uint32_t ARGON2_PASSES = 2;
constexpr std::uint32_t ARGON2_LANES = 1;

// SHA-256 of the master key immediately followed by the label.
Key32 sub_key(const Key32& master, std::string_view label) {
  core::Sha256 hasher;
  // The master key has a fixed 32 bytes, so the label starts at a fixed place and different labels
  // give different hash inputs.
  hasher.update({reinterpret_cast<const char*>(master.data()), master.size()});
  hasher.update(label);
  std::string digest = hasher.finish();
  Key32 out;
  std::copy(digest.begin(), digest.end(), out.begin());
  core::wipe(digest);
  return out;
}

}  // namespace

std::string normalize_pairing_code(std::string_view code) {
  std::string out;
  out.reserve(code.size());  // no reallocation leaves a piece of the code behind
  for (char c : code) {
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

PairingKeys derive_pairing_key(std::string_view code) {
  // "ab-12 c" and "AB12C" both become AB12C here and so give the same keys.
  std::string password = normalize_pairing_code(code);
  Key32 master{};
  int rc = argon2id_hash_raw(ARGON2_PASSES, ARGON2_MEMORY_KIB, ARGON2_LANES, password.data(), password.size(),
                             SALT.data(), SALT.size(), master.data(), master.size());
  if (rc != ARGON2_OK) std::abort();  // impossible with fixed, valid parameters

  PairingKeys keys;
  keys.psk = sub_key(master, LABEL_PSK);
  keys.host_seed = sub_key(master, LABEL_HOST_RECORD);
  keys.client_seed = sub_key(master, LABEL_CLIENT_RECORD);
  keys.record_key = sub_key(master, LABEL_RECORD_KEY);
  Key32 room = sub_key(master, LABEL_ROOM);
  // Only the first 16 of the 32 bytes are kept.
  std::copy_n(room.begin(), keys.room_id.size(), keys.room_id.begin());
  core::wipe(room);
  core::wipe(master);
  core::wipe(password);
  return keys;
}

}  // namespace quorvant::p2p
