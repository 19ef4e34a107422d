/*
 * Finds the mode flag and option values by scanning the arguments, with no record of which options
 * take a value. A mode flag therefore counts even right after another option: `--out --list`
 * selects --list and leaves --out without a value.
 */
#include "cli/options.h"

#include <algorithm>

namespace quorvant::cli {

std::span<const std::string> CliArgs::list() const {
  std::span<const std::string> all(argv);
  // An empty argv stays empty, because subspan(1) on an empty span is undefined.
  return all.empty() ? all : all.subspan(1);
}

std::optional<std::string> CliArgs::value(std::string_view option) const { return cli_option_value(list(), option); }

std::optional<std::string> cli_option_value(std::span<const std::string> args, std::string_view option) {
  auto at = std::find(args.begin(), args.end(), option);
  if (at == args.end() || std::next(at) == args.end()) return std::nullopt;
  const std::string& next = *std::next(at);
  if (next.size() >= 2 && next.starts_with("--")) return std::nullopt;
  return next;
}

std::optional<std::string_view> select_mode(std::span<const std::string> args) {
  for (const std::string& arg : args)
    for (std::string_view flag : MODE_FLAGS)
      if (arg == flag) return flag;
  return std::nullopt;
}

}  // namespace quorvant::cli
