// Small pieces of cmd.exe's reading of text that its parts share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace winsim {

bool is_blank(char c);
bool is_digit(char c);

// Blanks, commas, semicolons and '=': what separates a batch file's arguments and FOR's items.
bool is_argument_delimiter(char c);

std::string_view trim_left(std::string_view s);

// `s` with every double quote removed.
std::string unquoted(std::string_view s);

// Where a command's first word ends: after its closing quote, or at the first blank.
size_t first_word_end(std::string_view text);

// Lines split at LF with a CR before it removed; a final LF starts no further line.
std::vector<std::string> split_lines(std::string_view bytes);

// Split at argument delimiters outside quotes; the quotes stay (%1, %2, ... and FOR's items).
std::vector<std::string> split_batch_arguments(std::string_view text);

// Split at blanks outside quotes; the quotes stay.
std::vector<std::string> split_words(std::string_view text);

}  // namespace winsim
