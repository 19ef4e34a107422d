/*
 * Checks that hex is read in either letter case but written in lower case, and that malformed hex
 * gives no value.
 */
#include "core/bytes.h"

#include <gtest/gtest.h>

namespace quorvant::core {
namespace {

TEST(BytesTest, HexRoundTripAndRefusals) {
  Bytes bytes = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(to_hex(bytes), "007f80ff");
  EXPECT_EQ(bytes_from_hex("007F80ff"), bytes);
  EXPECT_EQ(bytes_from_hex(""), Bytes{});
  EXPECT_FALSE(bytes_from_hex("abc"));
  EXPECT_FALSE(bytes_from_hex("0g"));
}

}  // namespace
}  // namespace quorvant::core
