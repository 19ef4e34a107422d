// Bytes as hexadecimal digit pairs and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::core {

// Two lower-case digits per byte, no separators.
std::string to_hex(std::string_view bytes);

// The bytes of an even number of hexadecimal digits (either case); nothing for anything else.
std::optional<std::string> from_hex(std::string_view digits);

// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);

}  // namespace quorvant::core
