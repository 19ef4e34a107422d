/*
 * Allocates page-aligned blocks without throwing and fills them with zeros or a fixed pattern; a
 * failed allocation becomes an error text.
 */
#include "perf/aligned_buffer.h"

#include <cstring>
#include <new>

#include "core/try.h"

namespace quorvant::perf {
namespace {

std::string out_of_memory_message(std::size_t size) {
  return "Не хватает памяти для теста (" + std::to_string(size) + " байт)";
}

}  // namespace

// The alignment must be the one given to operator new, or the release is undefined behaviour.
void AlignedBuffer::Release::operator()(std::byte* data) const {
  ::operator delete(data, std::align_val_t{BLOCK_ALIGNMENT});
}

std::expected<AlignedBuffer, std::string> AlignedBuffer::zeroed(std::size_t size) {
  void* data = ::operator new(size, std::align_val_t{BLOCK_ALIGNMENT}, std::nothrow);
  if (!data) return std::unexpected(out_of_memory_message(size));
  std::memset(data, 0, size);
  return AlignedBuffer(static_cast<std::byte*>(data), size);
}

std::expected<AlignedBuffer, std::string> aligned_pattern_buffer(std::size_t size) {
  AlignedBuffer buffer = TRY(AlignedBuffer::zeroed(size));
  std::span<std::byte> bytes = buffer.bytes();
  // The pattern repeats after 251 bytes; byte 9 holds 279 mod 251 = 28.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>((31 * i) % 251);
  return buffer;
}

}  // namespace quorvant::perf
