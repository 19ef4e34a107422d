/*
 * Checks hex over strings for all 256 byte values and for malformed input.
 */
#include "core/hex.h"

#include <gtest/gtest.h>

namespace quorvant::core {
namespace {

TEST(Hex, RoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string digits = to_hex(all);
  EXPECT_EQ(digits.substr(0, 6), "000102");
  EXPECT_EQ(digits.substr(digits.size() - 4), "feff");
  EXPECT_EQ(from_hex(digits), all);
  EXPECT_EQ(from_hex("ABcd"), std::string("\xAB\xCD"));
  EXPECT_EQ(from_hex(""), std::string());
}

TEST(Hex, RefusesOddLengthsAndNonDigits) {
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_FALSE(from_hex("0g"));
  // Six characters is an even length, so this is refused for the `x`: a prefix is not skipped.
  EXPECT_FALSE(from_hex("0x01"));
}

}  // namespace
}  // namespace quorvant::core
