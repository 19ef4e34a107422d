/*
 * Decides whether raw registry bytes equal the data a check expects, and whether a capability name
 * fits a wildcard pattern. The value type word picks the rule: text is decoded from UTF-16LE,
 * numbers are assembled from little-endian bytes, binary data is compared as hex and string lists
 * item by item. Except for binary data, the stored type must also suit that word.
 */
#include "tweaks/value_match.h"

#include <optional>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/text.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::tweaks {
namespace {

// "d" as the unsigned 64-bit number a dword or qword is compared with: whole numbers only,
// negative ones as their two's-complement pattern. Numbers written with a fraction never count.
std::optional<std::uint64_t> expected_number(const Json& d) {
  // The unsigned test comes first because is_number_integer also holds for unsigned numbers. In
  // the second branch -1 becomes 18446744073709551615, the pattern of eight FF bytes.
  if (d.is_number_unsigned()) return d.get<std::uint64_t>();
  if (d.is_number_integer()) return static_cast<std::uint64_t>(d.get<std::int64_t>());
  return std::nullopt;
}

std::string expected_text(const Json& d) { return d.is_string() ? d.get<std::string>() : std::string(); }

std::uint64_t little_endian(std::string_view bytes, size_t count) {
  std::uint64_t v = 0;
  // The unsigned char cast prevents sign extension of bytes from 0x80 up. Bytes 10 27 00 00 give
  // 16 + 39 * 256 = 10000. The caller keeps count within the data and at most 8.
  for (size_t i = 0; i < count; ++i) v |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return v;
}

std::vector<std::string> split_multi_sz(std::string_view bytes) {
  std::string text = core::decode_utf16le_lossy(bytes.substr(0, bytes.size() & ~size_t{1}));
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t nul = text.find('\0', start);
    std::string piece = text.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
    // Dropping empty pieces removes the list's closing terminators: "a", NUL, "b", NUL, NUL gives
    // a and b. value_matches drops empty expected strings likewise, so both sides stay comparable.
    if (!piece.empty()) items.push_back(std::move(piece));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  return items;
}

}  // namespace

bool value_matches(std::string_view t, std::uint32_t type, std::string_view bytes, const Json& d) {
  if (t == "sz" || t == "expand_sz") {
    if (type != REG_SZ_TYPE && type != REG_EXPAND_SZ_TYPE) return false;
    std::string text = core::decode_utf16le_lossy(bytes.substr(0, bytes.size() & ~size_t{1}));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text == expected_text(d);
  }
  if (t == "dword") {
    if ((type != REG_DWORD_TYPE && type != REG_QWORD_TYPE) || bytes.size() < 4) return false;
    auto want = expected_number(d);
    return want && *want == little_endian(bytes, 4);
  }
  if (t == "qword") {
    if (type != REG_DWORD_TYPE && type != REG_QWORD_TYPE) return false;
    auto want = expected_number(d);
    // Shorter data is read with the bytes it has, so a four-byte dword can satisfy a qword check.
    return want && *want == little_endian(bytes, std::min<size_t>(bytes.size(), 8));
  }
  if (t == "binary") return core::to_hex(bytes) == expected_text(d);
  if (t == "multi_sz") {
    if (type != REG_MULTI_SZ_TYPE) return false;
    std::vector<std::string> want;
    if (d.is_array())
      for (const Json& item : d)
        if (item.is_string() && !item.get<std::string>().empty()) want.push_back(item.get<std::string>());
    return split_multi_sz(bytes) == want;
  }
  return false;
}

bool capability_matches(std::string_view name, std::string_view raw_pattern) {
  std::string pattern = unicode_lower(raw_pattern);
  std::vector<std::string_view> parts;
  std::string_view rest = pattern;
  for (;;) {
    size_t star = rest.find('*');
    parts.push_back(rest.substr(0, star));
    if (star == std::string_view::npos) break;
    rest.remove_prefix(star + 1);
  }
  if (parts.size() == 1) return name == pattern;
  size_t pos = 0;
  // The first part must start the name, the last must end it, and middle parts are taken at their
  // earliest place after pos, leaving the most room for the rest. For "lang*en*1.0" and
  // "language.en-us~1.0", pos goes 4, then 11, and the tail "-us~1.0" ends with "1.0". Empty
  // parts, from a star at an edge or two in a row, demand nothing.
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.empty()) continue;
    if (i == 0) {
      if (!name.starts_with(part)) return false;
      pos = part.size();
    } else if (i == parts.size() - 1) {
      // Searching only past pos stops characters from being used twice: "ab*b" does not match
      // "ab".
      std::string_view tail = name.substr(pos);
      if (!tail.ends_with(part)) return false;
      pos = name.size();
    } else {
      size_t at = name.find(part, pos);
      if (at == std::string_view::npos) return false;
      pos = at + part.size();
    }
  }
  return true;
}

}  // namespace quorvant::tweaks
