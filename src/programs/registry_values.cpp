/*
 * Turns raw registry values into trimmed UTF-8 text or 32-bit numbers, reducing a missing value, a
 * wrong type and a failed read to one "nothing" result that callers need not tell apart.
 */
#include "programs/registry_values.h"

#include <algorithm>

#include "core/text.h"

namespace quorvant::programs {

std::string string_value_text(const platform::RegValue& value) {
  using namespace platform;
  if (value.type != REG_TYPE_SZ && value.type != REG_TYPE_EXPAND_SZ && value.type != REG_TYPE_MULTI_SZ) return "";
  std::string text = core::decode_utf16le_lossy(value.data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // The trailing NULs are already gone, so only separators become line feeds: a, NUL, b, NUL, NUL
  // gives "a\nb".
  if (value.type == REG_TYPE_MULTI_SZ) std::replace(text.begin(), text.end(), '\0', '\n');
  return core::trim_unicode(text);
}

std::string read_string_value(const platform::RegKey& key, std::string_view name) {
  auto value = key.value(name);
  return value ? string_value_text(*value) : "";
}

std::optional<std::uint32_t> read_dword_value(const platform::RegKey& key, std::string_view name) {
  auto value = key.value(name);
  if (!value || value->data.size() != 4) return std::nullopt;
  // Going through unsigned char prevents sign extension; a byte of 0xFF would otherwise set all
  // the higher bits of the result.
  auto byte = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(value->data[i])); };
  if (value->type == platform::REG_TYPE_DWORD) return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  if (value->type == platform::REG_TYPE_DWORD_BIG_ENDIAN) return byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24;
  return std::nullopt;
}

}  // namespace quorvant::programs
