// Program names in the form the icon search and the leftover scan compare them by.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvant::programs {

// Lower-cased (Unicode); the bitness marks "(x64)", "(x86)", "(64-bit)", "(32-bit)", "64-bit",
// "32-bit", " x64", " x86" replaced by a space; words beginning with an ASCII digit and the word
// "version" dropped; words joined by single spaces. Thread-safe.
std::string normalize_program_name(std::string_view name);

// The normalised name split at every character that is neither a letter nor a number (Unicode),
// keeping the pieces of at least 2 bytes, in order. Thread-safe.
std::vector<std::string> name_tokens(std::string_view name);

}  // namespace quorvant::programs
