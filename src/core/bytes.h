// Byte strings: views, owned buffers and their hexadecimal text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::core {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, without copying.
inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes as a text, copied.
inline std::string to_string(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Lower-case hexadecimal, two digits per byte (core/hex.h's to_hex of the bytes).
std::string to_hex(ByteView bytes);

// The bytes of a hexadecimal text (either case); nullopt for an odd length or a non-digit.
std::optional<Bytes> bytes_from_hex(std::string_view text);

}  // namespace quorvant::core
