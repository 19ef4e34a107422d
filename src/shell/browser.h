// Handing a web address or a path to Explorer, which shows it in a window of its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::shell {

// Starts explorer.exe with `argument` as its one argument and does not wait for it; the error
// is the system's text when it cannot be started.
std::expected<void, std::string> start_explorer(std::string_view argument);

// Explorer hands a web address to the user's browser: start_explorer(url).
std::expected<void, std::string> open_in_browser(std::string_view url);

}  // namespace quorvant::shell
