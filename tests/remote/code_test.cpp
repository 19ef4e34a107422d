#include "remote/code.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

namespace quorvant::remote {
namespace {

TEST(GenerateCodeTest, SkipsBytesAtOrAboveTheLastWholeMultipleOfTheAlphabet) {
  // 36 characters: bytes 252..255 would favour A–D, so they are never used.
  std::uint8_t next = 250;
  std::vector<std::uint8_t> used;
  auto fill = [&](std::span<std::uint8_t> out) {
    for (auto& b : out) {
      b = next++;
      used.push_back(b);
    }
  };
  std::string code = generate_code(ACCOUNT_CODE_ALPHABET, 15, fill);
  // 250, 251, then 252..255 skipped, then 0, 1, ... each mapped by b mod 36.
  std::string expected;
  for (int b : {250, 251}) expected += ACCOUNT_CODE_ALPHABET[b % 36];
  for (int b = 0; expected.size() < 15; ++b) expected += ACCOUNT_CODE_ALPHABET[b % 36];
  EXPECT_EQ(code, expected);
  EXPECT_EQ(used.size(), 32u);  // one draw of 32 bytes was enough; leftovers discarded
}

TEST(GenerateCodeTest, PowerOfTwoAlphabetUsesEveryByteAndDrawsAgainWhenShort) {
  int draws = 0;
  auto fill = [&](std::span<std::uint8_t> out) {
    ++draws;
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(255 - i);
  };
  std::string token = generate_code(PAIRING_CODE_ALPHABET, 40, fill);
  EXPECT_EQ(token.size(), 40u);
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(token[0], PAIRING_CODE_ALPHABET[255 % 32]);
}

// Every character equally likely: chi-square over 36 cells, 35 degrees of freedom. A correct
// generator exceeds 80 about once in 10^5 runs; taking bytes 252..255 as well (A–D 12% too
// often) would give a value near 900 over these 540,000 characters.
TEST(GenerateCodeTest, AccountCodesAreUniformByChiSquare) {
  std::map<char, double> counts;
  const int codes = 36000;
  for (int i = 0; i < codes; ++i)
    for (char c : generate_code(ACCOUNT_CODE_ALPHABET, ACCOUNT_CODE_LENGTH)) counts[c] += 1;
  ASSERT_EQ(counts.size(), 36u);
  const double expected = codes * 15.0 / 36.0;
  double chi_square = 0;
  for (auto [c, n] : counts) chi_square += (n - expected) * (n - expected) / expected;
  EXPECT_LT(chi_square, 80.0);
}

}  // namespace
}  // namespace quorvant::remote
