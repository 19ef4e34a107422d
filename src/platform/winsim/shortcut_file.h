// The stand-in's shortcut (.lnk) format: UTF-8 text, CRLF lines, the header line
// "[winsim shortcut]" then "Target=", "Arguments=" and "IconLocation=" (path, comma, index).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::platform {

struct Shortcut {
  std::string target;
  std::string arguments;
  std::string icon_location;  // "C:\x\app.ico,0", environment variables unexpanded; may be empty
};

// The file's bytes for `shortcut`.
std::string shortcut_bytes(const Shortcut& shortcut);

// The shortcut in `bytes`; nothing when they are not in the format (as a broken .lnk).
std::optional<Shortcut> parse_shortcut(std::string_view bytes);

}  // namespace quorvant::platform
