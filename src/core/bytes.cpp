/*
 * Converts byte buffers to hexadecimal text and back by wrapping the string functions of
 * core/hex.h, copying on the way.
 */
#include "core/bytes.h"

#include "core/hex.h"

namespace quorvant::core {

std::string to_hex(ByteView bytes) { return to_hex(std::string_view(to_string(bytes))); }

std::optional<Bytes> bytes_from_hex(std::string_view text) {
  auto bytes = from_hex(text);
  if (!bytes) return std::nullopt;
  return Bytes(bytes->begin(), bytes->end());
}

}  // namespace quorvant::core
