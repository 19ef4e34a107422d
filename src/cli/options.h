// The command line of the command-line mode: the arguments, option values and the mode flags.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::cli {

// The process arguments as the modes see them.
struct CliArgs {
  std::vector<std::string> argv;  // as the system gave them, the program path first

  // The argument list: every argument but the program path.
  std::span<const std::string> list() const;
  // cli_option_value over the argument list.
  std::optional<std::string> value(std::string_view option) const;
};

// The value of `option`: the argument after its first occurrence, unless it is the last argument
// or the next one is at least two characters long and starts with "--". Comparisons are exact.
std::optional<std::string> cli_option_value(std::span<const std::string> args, std::string_view option);

// The nine flags that select a mode.
inline constexpr std::string_view MODE_FLAGS[] = {
    "--list",        "--check",        "--run",           "--profile",  "--level",
    "--disk-health", "--update-check", "--update-download", "--net-probe"};

// The first argument that equals a mode flag, wherever it stands; nothing when none does.
std::optional<std::string_view> select_mode(std::span<const std::string> args);

}  // namespace quorvant::cli
