/*
 * Checks the 4096-byte alignment, the length and the contents of both ways to get an
 * AlignedBuffer: the repeating pattern and the zero fill. Each test asserts that the allocation
 * succeeded before it looks at the bytes.
 */
#include "perf/aligned_buffer.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace quorvant::perf {
namespace {

// Works on the data pointer as an integer, so a test can take it modulo 4096.
std::uintptr_t address_of(const AlignedBuffer& buffer) { return reinterpret_cast<std::uintptr_t>(buffer.bytes().data()); }

TEST(AlignedPatternBuffer, StartsOnA4096ByteBoundaryWhateverTheLength) {
  for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{4097}, std::size_t{4 * 1024 * 1024}}) {
    auto buffer = aligned_pattern_buffer(size);
    ASSERT_TRUE(buffer) << size;
    EXPECT_EQ(buffer->size(), size);
    EXPECT_EQ(address_of(*buffer) % 4096, 0u) << size;
  }
}

TEST(AlignedPatternBuffer, ByteJHolds31TimesJModulo251) {
  auto buffer = aligned_pattern_buffer(4 * 1024 * 1024);
  ASSERT_TRUE(buffer);
  auto bytes = buffer->bytes();
  // Worked values: 9 * 31 = 279, less 251 is 28; index 251 starts the pattern again at 0. The last
  // sample is the buffer's final byte.
  const std::pair<std::size_t, int> samples[] = {{0, 0},     {1, 31},    {8, 248},    {9, 28},
                                                 {250, 220}, {251, 0},   {4095, 190}, {4194303, 122}};
  for (auto [index, value] : samples) EXPECT_EQ(std::to_integer<int>(bytes[index]), value) << index;
}

TEST(AlignedBufferZeroed, IsAllZeroAndAligned) {
  auto buffer = AlignedBuffer::zeroed(3 * 4096 + 5);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(address_of(*buffer) % 4096, 0u);
  for (std::byte b : buffer->bytes()) ASSERT_EQ(std::to_integer<int>(b), 0);
}

}  // namespace
}  // namespace quorvant::perf
