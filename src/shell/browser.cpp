/*
 * Builds a command line from explorer.exe and one argument and spawns it with show_window set; a
 * web address takes the same path unchanged, and an error from either step goes to the caller.
 */
#include "shell/browser.h"

#include "core/command_line.h"
#include "core/try.h"
#include "platform/process.h"

namespace quorvant::shell {

std::expected<void, std::string> start_explorer(std::string_view argument) {
  const std::string line = TRY(core::build_command_line({"explorer.exe", std::string(argument)}));
  platform::ChildCommand child{"explorer.exe", line, {}};
  child.options.show_window = true;
  TRY(platform::spawn(child));
  return {};
}

std::expected<void, std::string> open_in_browser(std::string_view url) { return start_explorer(url); }

}  // namespace quorvant::shell
