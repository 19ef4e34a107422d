/*
 * Answers an elevated Start-Process script by starting the quoted program with a mark of elevation
 * in its environment. Scripts of another shape give nullopt, while a refused prompt or a failed
 * start gives exit code 1.
 */
#include <cstdio>
#include <string>

#include "core/command_line.h"
#include "platform/machine_settings.h"
#include "platform/process.h"
#include "powershell_scripts.h"
#include "powershell_text.h"
#include "tool.h"

namespace winsim {

std::optional<int> start_process_runas(std::string_view script) {
  constexpr std::string_view head = "Start-Process -FilePath ";
  constexpr std::string_view tail = " -Verb RunAs";
  if (!script.starts_with(head)) return std::nullopt;
  size_t pos = head.size();
  auto path = read_single_quoted(script, pos);
  // The rest after the closing quote must be exactly the tail, so a script with further parameters
  // is not taken.
  if (!path || script.substr(pos) != tail) return std::nullopt;

  if (quorvant::platform::machine_settings()->elevation_prompt == "refuse") {
    std::fprintf(stderr, "Start-Process : This command cannot be run due to the error: The operation was canceled by the user.\n");
    return 1;
  }
  auto line = quorvant::core::build_command_line({*path});
  if (!line) return 1;
  auto file = startable_program(*path);
  // The empty file name only fills the structure: without a startable program the spawn below is
  // not reached.
  quorvant::platform::ChildCommand child{file.value_or(""), *line, {}};
  child.options.env.emplace_back("QUORVANT_ELEVATED", "1");
  auto proc = file ? quorvant::platform::spawn(child)
                   : std::unexpected(std::string("The system cannot find the file specified."));
  if (!proc) {
    std::fprintf(stderr, "Start-Process : This command cannot be run due to the error: %s\n", proc.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace winsim
