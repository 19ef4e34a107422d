/*
 * Checks how a pairing code is normalised and expanded into keys. The code is reduced to
 * upper-case ASCII letters and digits, Argon2id turns it into a 32-byte master, and SHA-256 over
 * the master and a label gives each field. One test repeats that chain independently, and the last
 * compares with fixed values.
 */
#include "p2p/pairing_keys.h"

#include <algorithm>
#include <map>

#include <argon2.h>
#include <gtest/gtest.h>

#include "core/bytes.h"
#include "core/sha256.h"

namespace quorvant::p2p {
namespace {

// One derivation costs tens of milliseconds and 19 MiB; each is computed once for the suite.
const PairingKeys& derived_keys(const std::string& code) {
  // Keyed by the raw spelling on purpose: two spellings of one code are derived separately, so
  // comparing them means something. References into a std::map survive later insertions, which
  // lets a test hold two results at once.
  static std::map<std::string, PairingKeys> cache;
  auto it = cache.find(code);
  if (it == cache.end()) it = cache.emplace(code, derive_pairing_key(code)).first;
  return it->second;
}

TEST(PairingKeysTest, NormalisationKeepsAsciiLettersAndDigitsOnly) {
  EXPECT_EQ(normalize_pairing_code("abcd-efgh 2345 wxyz"), "ABCDEFGH2345WXYZ");
  // The literal is split because C is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(normalize_pairing_code("A\xD0\x92" "C"), "AC");  // Cyrillic Ve looks like B: dropped, not mapped
  EXPECT_EQ(normalize_pairing_code(" -_.\t"), "");
}

TEST(PairingKeysTest, SeparatorsAndCaseDoNotChangeTheKeys) {
  EXPECT_EQ(derived_keys("abcd-efgh 2345-wxyz"), derived_keys("ABCDEFGH2345WXYZ"));
  EXPECT_EQ(derived_keys("AB\xD0\x92" "CD"), derived_keys("ABCD"));
  // Both normalise to an empty code, which still yields keys.
  EXPECT_EQ(derived_keys(""), derived_keys("-- --"));
}

TEST(PairingKeysTest, DifferentCodesDifferInEveryField) {
  const PairingKeys& a = derived_keys("ABCDEFGH2345WXYZ");
  const PairingKeys& b = derived_keys("ABCDEFGH2345WXYY");
  EXPECT_NE(a.psk, b.psk);
  EXPECT_NE(a.host_seed, b.host_seed);
  EXPECT_NE(a.client_seed, b.client_seed);
  EXPECT_NE(a.record_key, b.record_key);
  EXPECT_NE(a.room_id, b.room_id);
  // And within one code every key is distinct.
  EXPECT_NE(a.psk, a.host_seed);
  EXPECT_NE(a.host_seed, a.client_seed);
  EXPECT_NE(a.client_seed, a.record_key);
}

TEST(PairingKeysTest, SubKeysAreSha256OfTheArgon2idMasterAndTheirLabels) {
  const std::string code = "ABCDEFGH2345WXYZ";
  const std::string salt = "quorvant-pairing-v2";
  // Two passes, 19,456 KiB (19 MiB) and one lane. The code goes in as it stands, so it must
  // already be in normalised form.
  Key32 master;
  ASSERT_EQ(argon2id_hash_raw(2, 19456, 1, code.data(), code.size(), salt.data(), salt.size(), master.data(), 32),
            ARGON2_OK);
  auto sub = [&](std::string_view label) {
    std::string digest = core::sha256_hex(core::to_string(master) + std::string(label));
    return core::bytes_from_hex(digest).value();
  };
  const PairingKeys& keys = derived_keys(code);
  auto bytes = [](const Key32& key) { return core::Bytes(key.begin(), key.end()); };
  EXPECT_EQ(bytes(keys.psk), sub("psk"));
  EXPECT_EQ(bytes(keys.host_seed), sub("host-rec"));
  EXPECT_EQ(bytes(keys.client_seed), sub("client-rec"));
  EXPECT_EQ(bytes(keys.record_key), sub("enc"));
  auto room = sub("room");
  // Only the length of room_id is compared, so it is a prefix of the 32-byte digest; the fixed
  // value below has 32 hex digits, or 16 bytes.
  EXPECT_TRUE(std::equal(keys.room_id.begin(), keys.room_id.end(), room.begin()));
}

// The constants are part of the wire protocol: a changed salt or label strands every peer.
TEST(PairingKeysTest, KnownKeysOfOneCode) {
  const PairingKeys& keys = derived_keys("ABCDEFGH2345WXYZ");
  EXPECT_EQ(core::to_hex(keys.psk), "3070ce58002c455ebc7d8d961f9ec4f00201225b83e9ccaa3c4e53730179ba0f");
  EXPECT_EQ(core::to_hex(keys.room_id), "f5573e67aa6c8ad9ec6a51a3ed490843");
}

}  // namespace
}  // namespace quorvant::p2p
