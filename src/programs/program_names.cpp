/*
 * Reduces a program name to a comparable form, and that form to its separate words. Lower-casing
 * has to come first, because the bitness marks and "version" are matched in lower case. Both
 * functions cut text with split_at and differ in the separator they pass and the pieces they drop.
 */
#include "programs/program_names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::programs {
namespace {

bool is_white(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool is_letter_or_number(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Splits `text` at the characters `separates` accepts; empty pieces are kept.
template <class Pred>
std::vector<std::string> split_at(const std::string& text, Pred separates) {
  // Starting with one empty piece keeps back() valid and makes an empty text yield one empty
  // piece.
  std::vector<std::string> pieces(1);
  int32_t i = 0, length = static_cast<int32_t>(text.size());
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
    // U8_NEXT gives a negative value for malformed UTF-8; such bytes stay in the current piece and
    // are never tested as separators.
    if (c >= 0 && separates(c))
      pieces.emplace_back();
    else
      pieces.back().append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  return pieces;
}

}  // namespace

std::string normalize_program_name(std::string_view name) {
  std::string text = tweaks::unicode_lower(name);
  // The bracketed marks precede the bare ones, otherwise "(64-bit)" would leave its brackets
  // behind. The blank in " x64" keeps "linux64" whole.
  for (std::string_view mark : {"(x64)", "(x86)", "(64-bit)", "(32-bit)", "64-bit", "32-bit", " x64", " x86"}) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
      text.replace(at, mark.size(), " ");
  }
  std::string out;
  for (const std::string& word : split_at(text, is_white)) {
    // "Foo Version 2.1 (x64)" comes out as "foo"; a name made only of dropped words comes out
    // empty.
    if (word.empty() || (word[0] >= '0' && word[0] <= '9') || word == "version") continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return core::trim_unicode(out);
}

std::vector<std::string> name_tokens(std::string_view name) {
  std::vector<std::string> out;
  // Size counts UTF-8 bytes, so a lone ASCII letter is dropped while a lone Cyrillic one, two
  // bytes long, is kept.
  for (std::string& piece : split_at(normalize_program_name(name), [](UChar32 c) { return !is_letter_or_number(c); }))
    if (piece.size() >= 2) out.push_back(std::move(piece));
  return out;
}

}  // namespace quorvant::programs
