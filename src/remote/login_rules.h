// The rules a login and a password must meet, in Unicode terms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::remote {

// Unicode scalar values in UTF-8 `text` (an ill-formed byte counts as one).
size_t count_characters(std::string_view text);

// The login trimmed of White_Space when it then has 3 to 32 characters, each alphanumeric in
// the Unicode sense (Alphabetic, or a number of category Nd, Nl or No) or one of ".", "-", "_".
std::optional<std::string> valid_login(std::string_view login);

// A password counts when it has at least 8 characters, exactly as typed.
bool valid_password(std::string_view password);

}  // namespace quorvant::remote
