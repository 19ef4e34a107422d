/*
 * Walks the machine's failure rules in their stored order; the first match writes its text and
 * supplies the exit code, and no match gives nullopt.
 */
#include "forced_failure.h"

#include "core/text.h"
#include "platform/machine_settings.h"

namespace winsim {

std::optional<int> forced_failure(const Invocation& call) {
  auto settings = quorvant::platform::machine_settings();
  std::string line = quorvant::core::ascii_lower(call.command_line);
  for (const quorvant::platform::ToolFailure& rule : settings->tool_failures) {
    if (rule.tool.empty() || !quorvant::core::iequals_ascii(rule.tool, call.tool)) continue;
    // An empty `contains` matches whatever command line the tool gets.
    if (line.find(quorvant::core::ascii_lower(rule.contains)) == std::string::npos) continue;
    if (rule.output) {
      out(*rule.output);
    } else {
      err("winsim: failure set by the machine root\r\n");
    }
    return rule.exit_code;
  }
  return std::nullopt;
}

}  // namespace winsim
