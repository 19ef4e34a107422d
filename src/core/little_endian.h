// Little-endian integers: appended to a byte string (file formats of Windows and ZIP) and read
// from a byte view (device answers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/bytes.h"

namespace quorvant::core {

inline void put_le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

inline void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put_le16(out, static_cast<std::uint16_t>(v >> 16));
}

inline void put_le64(std::string& out, std::uint64_t v) {
  put_le32(out, static_cast<std::uint32_t>(v));
  put_le32(out, static_cast<std::uint32_t>(v >> 32));
}

// The integer of `width` bytes (at most 8) at `offset`, lowest byte first. The caller keeps
// offset + width within the view.
inline std::uint64_t get_le(ByteView bytes, size_t offset, size_t width) {
  std::uint64_t v = 0;
  for (size_t i = width; i > 0; --i) v = (v << 8) | bytes[offset + i - 1];
  return v;
}

inline std::uint16_t get_le16(ByteView bytes, size_t offset) { return static_cast<std::uint16_t>(get_le(bytes, offset, 2)); }
inline std::uint32_t get_le32(ByteView bytes, size_t offset) { return static_cast<std::uint32_t>(get_le(bytes, offset, 4)); }
inline std::uint64_t get_le64(ByteView bytes, size_t offset) { return get_le(bytes, offset, 8); }

// Writes `v` over the 4 bytes at `offset` (the caller keeps them within the buffer).
inline void set_le32(std::span<std::uint8_t> bytes, size_t offset, std::uint32_t v) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace quorvant::core
