// The rules a login and a password must meet, in Unicode terms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::remote {

// Unicode scalar values in UTF-8 `text` (an ill-formed byte counts as one).
size_t count_characters(std::string_view text);

// `text` without control characters (U+0000–U+001F, U+007F–U+009F), invisible format characters
// (general category Cf: the bidirectional marks, embeddings, overrides and isolates among them)
// and ill-formed bytes, then cut to its first `max_characters` Unicode scalar values: how texts
// from peers and outside services are logged and shown to the owner, so that none of them can
// reorder or hide what surrounds it.
std::string clean_peer_text(std::string_view text, size_t max_characters);

// True when `text` holds no control character (U+0000–U+001F, U+007F–U+009F) and no ill-formed
// byte, and has at most `max_characters` Unicode scalar values.
bool plain_text_within(std::string_view text, size_t max_characters);

// The login trimmed of White_Space when it then has 3 to 32 characters, each alphanumeric in
// the Unicode sense (Alphabetic, or a number of category Nd, Nl or No) or one of ".", "-", "_".
std::optional<std::string> valid_login(std::string_view login);

// A password counts when it has at least 8 characters, exactly as typed.
bool valid_password(std::string_view password);

}  // namespace quorvant::remote
