// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::core {

// The padded Base64 text of `bytes`.
std::string base64_encode(std::string_view bytes);

// Decodes canonical Base64 only: length a multiple of 4, padding where required and nowhere
// else, and the unused bits of the last character zero. Anything else gives nothing.
std::optional<std::string> base64_decode_canonical(std::string_view text);

}  // namespace quorvant::core
