#include "core/blake2s.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvant::core {
namespace {

TEST(Blake2sTest, HashOfPartsIsHashOfTheirConcatenation) {
  EXPECT_EQ(to_hex(blake2s({as_bytes("abc")})), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  EXPECT_EQ(blake2s({as_bytes("a"), as_bytes(""), as_bytes("bc")}), blake2s({as_bytes("abc")}));
}

// Expected values from Python's hmac module with hashlib.blake2s.
TEST(Blake2sTest, HmacMatchesTheGenericConstruction) {
  EXPECT_EQ(to_hex(hmac_blake2s(as_bytes("key"), {as_bytes("The quick brown fox "), as_bytes("jumps over the lazy dog")})),
            "f93215bb90d4af4c3061cd932fb169fb8bb8a91d0b4022baea1271e1323cd9a0");
  // A key longer than the 64-byte block is hashed first; an empty message is allowed.
  std::string long_key(100, 'k');
  EXPECT_EQ(to_hex(hmac_blake2s(as_bytes(long_key), {})),
            "7f7edc0fafb7f1209dcfcac6a608318cc8fb329dafea8601c52c4495215249d0");
}

}  // namespace
}  // namespace quorvant::core
