/*
 * Lower-cases UTF-8 through ICU's UTF-16 string; with the root locale "I" becomes "i" even under
 * Turkish settings.
 */
#include "tweaks/unicode_lower.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorvant::tweaks {

std::string unicode_lower(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quorvant::tweaks
