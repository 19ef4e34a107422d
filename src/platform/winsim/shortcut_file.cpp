/*
 * Turns a Shortcut into a small text file and back; both directions share one header constant, and
 * the parser takes nothing unless that header is the first line.
 */
#include "platform/winsim/shortcut_file.h"

namespace quorvant::platform {
namespace {

constexpr std::string_view HEADER = "[winsim shortcut]";

}  // namespace

std::string shortcut_bytes(const Shortcut& shortcut) {
  return std::string(HEADER) + "\r\nTarget=" + shortcut.target + "\r\nArguments=" + shortcut.arguments +
         "\r\nIconLocation=" + shortcut.icon_location + "\r\n";
}

std::optional<Shortcut> parse_shortcut(std::string_view bytes) {
  Shortcut out;
  bool header = false;
  while (!bytes.empty()) {
    // Without a final line feed, `end` is npos and the rest of the text is the last line.
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!header) {
      // A blank line before the header is refused too.
      if (line != HEADER) return std::nullopt;
      header = true;
    } else if (line.starts_with("Target=")) {
      out.target = line.substr(7);
    } else if (line.starts_with("Arguments=")) {
      out.arguments = line.substr(10);
    } else if (line.starts_with("IconLocation=")) {
      out.icon_location = line.substr(13);
    }
  }
  // Reached without a header only for empty input.
  if (!header) return std::nullopt;
  return out;
}

}  // namespace quorvant::platform
