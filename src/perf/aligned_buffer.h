// Test blocks for unbuffered disk I/O: memory whose start is aligned to 4096 bytes, filled with a
// fixed pattern so that no drive can shortcut zeros.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace quorvant::perf {

// An owned block of memory aligned to BLOCK_ALIGNMENT; it keeps its alignment for its whole life
// and is released with the object.
class AlignedBuffer {
 public:
  static constexpr std::size_t BLOCK_ALIGNMENT = 4096;

  // `size` bytes, all zero; "Не хватает памяти для теста (N байт)" when memory runs out.
  static std::expected<AlignedBuffer, std::string> zeroed(std::size_t size);

  std::span<std::byte> bytes() { return {data_.get(), size_}; }
  std::span<const std::byte> bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }

 private:
  struct Release {
    void operator()(std::byte* data) const;
  };
  AlignedBuffer(std::byte* data, std::size_t size) : data_(data), size_(size) {}
  std::unique_ptr<std::byte[], Release> data_;
  std::size_t size_;
};

// A zero-initialised, 4096-aligned buffer of `size` bytes whose byte i holds (31 × i) mod 251;
// the message when memory runs out.
std::expected<AlignedBuffer, std::string> aligned_pattern_buffer(std::size_t size);

}  // namespace quorvant::perf
