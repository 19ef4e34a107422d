/*
 * Checks the encoder against known texts and holds the decoder to the one spelling the encoder
 * gives each input.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace quorvant::core {
namespace {

TEST(Base64Test, EncodesWithPaddingAndRoundTrips) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("\xFB\xFF"), "+/8=");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Suffixes of 256 down to 249 bytes meet each remainder modulo 3, so each padding length is
  // round-tripped.
  for (size_t n = 0; n < 8; ++n) EXPECT_EQ(base64_decode_canonical(base64_encode(all.substr(n))), all.substr(n));
}

TEST(Base64Test, DecodesOnlyCanonicalText) {
  EXPECT_EQ(base64_decode_canonical("Zm9vYg=="), "foob");
  // `Zh==` is refused because h is 33, whose low four bits are not zero.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm8", "Z===", "=Zm9", "Zm=v", "Zm9v ", "Zm9v\n", "Zm-_",
                          "Zg==Zg=="})
    EXPECT_FALSE(base64_decode_canonical(bad)) << bad;
}

}  // namespace
}  // namespace quorvant::core
