/*
 * Compares the bytes embedded in the program with their source file, whose path arrives through
 * the EMBED_BLOB_TEST_SOURCE macro.
 */
#include <fstream>
#include <span>
#include <sstream>

#include <gtest/gtest.h>

namespace quorvant::embedded {
std::span<const unsigned char> embed_blob_test_source();
}

namespace {

TEST(EmbeddedBlob, HoldsTheFileByteForByte) {
  // Binary mode keeps line ends unconverted, as the comparison needs.
  std::ifstream in(EMBED_BLOB_TEST_SOURCE, std::ios::binary);
  ASSERT_TRUE(in) << EMBED_BLOB_TEST_SOURCE;
  std::ostringstream s;
  s << in.rdbuf();
  std::string expected = s.str();
  auto blob = quorvant::embedded::embed_blob_test_source();
  ASSERT_EQ(blob.size(), expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data()), blob.size()), expected);
}

}  // namespace
