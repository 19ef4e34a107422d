/*
 * Walks UTF-8 text one code point at a time with ICU's U8_NEXT, which moves the index forward and
 * yields a negative value for an ill-formed sequence. Counting accepts such sequences, cleaning
 * drops them, and the plain-text and login checks fail on them. Limits are therefore in code
 * points, not bytes.
 */
#include "remote/login_rules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.h"

namespace quorvant::remote {
namespace {

constexpr size_t LOGIN_MIN = 3;
constexpr size_t LOGIN_MAX = 32;
constexpr size_t PASSWORD_MIN = 8;

bool login_character(UChar32 c) {
  if (c == '.' || c == '-' || c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

// The first test is also true for the negative value of an ill-formed sequence.
bool is_control(UChar32 c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

}  // namespace

size_t count_characters(std::string_view text) {
  size_t count = 0;
  int32_t i = 0, length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    ++count;
  }
  return count;
}

std::string clean_peer_text(std::string_view text, size_t max_characters) {
  std::string out;
  size_t kept = 0;
  int32_t i = 0, length = static_cast<int32_t>(text.size());
  while (i < length && kept < max_characters) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // Dropped characters do not use up the limit: with a limit of 2, "a", U+202E, "b" gives "ab".
    if (c < 0 || is_control(c) || u_charType(c) == U_FORMAT_CHAR) continue;
    out.append(text.substr(start, i - start));
    ++kept;
  }
  return out;
}

bool plain_text_within(std::string_view text, size_t max_characters) {
  size_t count = 0;
  int32_t i = 0, length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // Stops at the first excess character: with a limit of 3, the fourth makes the count 4 and
    // fails.
    if (c < 0 || is_control(c) || ++count > max_characters) return false;
  }
  return true;
}

std::optional<std::string> valid_login(std::string_view login) {
  // Trimming comes first, so outer spaces neither fail the character test nor count; an inner
  // space still fails.
  std::string trimmed = core::trim_unicode(login);
  size_t count = 0;
  int32_t i = 0, length = static_cast<int32_t>(trimmed.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(trimmed.data(), i, length, c);
    if (c < 0 || !login_character(c)) return std::nullopt;
    ++count;
  }
  if (count < LOGIN_MIN || count > LOGIN_MAX) return std::nullopt;
  return trimmed;
}

bool valid_password(std::string_view password) { return count_characters(password) >= PASSWORD_MIN; }

}  // namespace quorvant::remote
