// Full Unicode lower-casing, by which snapshot names and check names are compared.
#pragma once

#include <string>
#include <string_view>

namespace quorvant::tweaks {

// `utf8` with every character lower-cased by the full (multi-character) Unicode mapping,
// independent of the user's locale. Ill-formed input becomes U+FFFD.
std::string unicode_lower(std::string_view utf8);

}  // namespace quorvant::tweaks
