/*
 * Checks SHA-256 against known digests, then checks that feeding data in pieces gives the same
 * digest as hashing it whole.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include "core/hex.h"

namespace quorvant::core {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace quorvant::core

namespace quorvant::core {
namespace {

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string data(200000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Sha256 digest;
  // 200000 bytes make three full pieces and a last one of 3392, where substr stops at the end of
  // the data.
  for (size_t at = 0; at < data.size(); at += 65536) digest.update(std::string_view(data).substr(at, 65536));
  EXPECT_EQ(to_hex(digest.finish()), sha256_hex(data));
  // The length is given because the text begins with a NUL byte.
  EXPECT_EQ(to_hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

}  // namespace
}  // namespace quorvant::core
