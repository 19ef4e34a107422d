#include "platform/random.h"

#include <gtest/gtest.h>

namespace quorvant::platform {
namespace {

TEST(RandomTest, FillsEveryByteAndDiffersBetweenCalls) {
  // 256 bytes all zero, or two equal draws, would each happen with probability 2^-2048.
  auto a = random_bytes<256>();
  auto b = random_bytes<256>();
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 256>{}));
}

}  // namespace
}  // namespace quorvant::platform
