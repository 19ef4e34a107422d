// Random codes over an alphabet: the account code, the pairing code and the resume token.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quorvant::remote {

inline constexpr std::string_view ACCOUNT_CODE_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr size_t ACCOUNT_CODE_LENGTH = 15;
// Without the look-alikes I, O, 0 and 1, for codes people read out and type.
inline constexpr std::string_view PAIRING_CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

using RandomFill = std::function<void(std::span<std::uint8_t>)>;

// `length` characters drawn uniformly from `alphabet` (1 to 256 bytes): random bytes are taken
// 32 at a time and those at or above 256 − (256 mod n) are skipped, so no character is favoured.
std::string generate_code(std::string_view alphabet, size_t length);
// The same with the random bytes from `fill` (tests).
std::string generate_code(std::string_view alphabet, size_t length, const RandomFill& fill);

}  // namespace quorvant::remote
