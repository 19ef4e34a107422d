/*
 * Builds a script's environment from the option map: option_variables puts each key and each value
 * through its own filter. Both filters walk code points, not bytes, so a Cyrillic letter in a key
 * becomes one "_" rather than two.
 */
#include "tweaks/run_options.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.h"

namespace quorvant::tweaks {
namespace {

// Calls `each` with every code point of `text` (ill-formed bytes as U+FFFD).
template <class F>
void for_each_code_point(std::string_view text, F each) {
  // U8_NEXT reports an ill-formed sequence as a negative value; decoding first means the callbacks
  // get U+FFFD instead.
  std::string valid = core::decode_utf8_lossy(text);
  int32_t i = 0, n = static_cast<int32_t>(valid.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(valid.data(), i, n, c);
    each(c);
  }
}

}  // namespace

std::string option_env_name(std::string_view key) {
  std::string out;
  for_each_code_point(key, [&](UChar32 c) {
    if (c >= 'a' && c <= 'z')
      out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out += static_cast<char>(c);
    else
      out += '_';
  });
  return out;
}

std::string option_env_value(std::string_view value) {
  std::string out;
  for_each_code_point(value, [&](UChar32 c) {
    bool keep = c == ',' || c == '-' || c == '.' || c == '_' ||
                (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    if (keep) core::append_utf8(out, static_cast<char32_t>(c));
  });
  return out;
}

std::vector<std::pair<std::string, std::string>> option_variables(const std::map<std::string, std::string>& opts) {
  std::vector<std::pair<std::string, std::string>> vars;
  // Different keys can give one name: "a-b" and "a_b" both become OPT_A_B, and both pairs stay, in
  // key order.
  for (const auto& [key, value] : opts) vars.emplace_back("OPT_" + option_env_name(key), option_env_value(value));
  return vars;
}

}  // namespace quorvant::tweaks
