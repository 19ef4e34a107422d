/*
 * Reads a shortcut file and gives its target, with one empty answer for every failure.
 */
#include "platform/shortcut_target.h"

#include "platform/fs.h"
#include "platform/winsim/shortcut_file.h"

namespace quorvant::platform {

std::optional<std::string> shortcut_target(std::string_view path) {
  constexpr std::uint64_t MAX_SHORTCUT = 64 * 1024;
  // An unknown size counts as 65537 bytes, one over the limit, so it is refused.
  if (!is_regular_file(path) || file_size(path).value_or(MAX_SHORTCUT + 1) > MAX_SHORTCUT) return std::nullopt;
  auto bytes = read_file(path);
  auto shortcut = bytes ? parse_shortcut(*bytes) : std::nullopt;
  if (!shortcut || shortcut->target.empty()) return std::nullopt;
  return shortcut->target;
}

}  // namespace quorvant::platform
