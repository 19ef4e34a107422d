#include "powershell_text.h"

#include <array>


namespace winsim {
namespace {

// U+0027, U+2018, U+2019, U+201A, U+201B in UTF-8; returns the byte length of the quote at `pos`.
size_t quote_at(std::string_view s, size_t pos) {
  if (pos < s.size() && s[pos] == '\'') return 1;
  static constexpr std::array<std::string_view, 4> typographic = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                                  "\xE2\x80\x9B"};
  for (auto q : typographic)
    if (s.substr(pos, q.size()) == q) return q.size();
  return 0;
}

}  // namespace

std::optional<std::string> read_single_quoted(std::string_view s, size_t& pos) {
  size_t open = quote_at(s, pos);
  if (open == 0) return std::nullopt;
  size_t i = pos + open;
  std::string out;
  while (i < s.size()) {
    size_t q = quote_at(s, i);
    if (q == 0) {
      out += s[i++];
      continue;
    }
    size_t next = quote_at(s, i + q);
    if (next > 0) {  // doubled: one quote character, the first of the pair
      out.append(s.substr(i, q));
      i += q + next;
      continue;
    }
    pos = i + q;
    return out;
  }
  return std::nullopt;  // unterminated
}

std::string_view strip_known_prefixes(std::string_view script) {
  static constexpr std::array<std::string_view, 2> prefixes = {
      "[Console]::OutputEncoding = New-Object Text.UTF8Encoding($false); ",
      "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $ErrorActionPreference='SilentlyContinue'; "};
  for (auto p : prefixes)
    if (script.starts_with(p)) return script.substr(p.size());
  return script;
}

}  // namespace winsim
