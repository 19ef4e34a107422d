#include "shell/browser.h"

#include "core/command_line.h"
#include "platform/process.h"

namespace quorvant::shell {

std::expected<void, std::string> start_explorer(std::string_view argument) {
  auto line = core::build_command_line({"explorer.exe", std::string(argument)});
  if (!line) return std::unexpected(line.error());
  platform::ChildCommand child{"explorer.exe", *line, {}};
  child.options.show_window = true;
  auto started = platform::spawn(child);
  if (!started) return std::unexpected(started.error());
  return {};
}

std::expected<void, std::string> open_in_browser(std::string_view url) { return start_explorer(url); }

}  // namespace quorvant::shell
