// Windows command lines: quoting arguments the way the C runtime splits them back, and splitting.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::core {

// Quotes one argument (not the program name) so that `split_command_line` returns it unchanged.
std::string quote_argument(std::string_view arg);

// Joins a program name and arguments into one command line. The program name is quoted
// with plain double quotes when it holds a blank. A value holding NUL cannot be passed.
std::expected<std::string, std::string> build_command_line(const std::vector<std::string>& argv);

// Splits a command line by the rules of CommandLineToArgvW: the first element is the program
// name (quotes group, no escapes); then backslashes escape only before a double quote, and
// "" inside a quoted run yields one quote.
std::vector<std::string> split_command_line(std::string_view line);

}  // namespace quorvant::core
