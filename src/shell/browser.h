// Handing a web address to the user's browser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::shell {

// Starts explorer.exe with `url` as its one argument and does not wait for it; the error is
// the system's text when it cannot be started.
std::expected<void, std::string> open_in_browser(std::string_view url);

}  // namespace quorvant::shell
