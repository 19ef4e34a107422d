#include "forced_failure.h"

#include "core/json.h"
#include "core/text.h"
#include "platform/machine.h"

namespace winsim {

std::optional<int> forced_failure(const Invocation& call) {
  quorvant::Json settings = quorvant::platform::machine_settings();
  auto it = settings.find("toolFailures");
  if (it == settings.end() || !it->is_array()) return std::nullopt;
  std::string line = quorvant::core::ascii_lower(call.command_line);
  for (const auto& rule : *it) {
    if (!rule.is_object() || !rule.value("tool", std::string()).size()) continue;
    if (!quorvant::core::iequals_ascii(rule.value("tool", std::string()), call.tool)) continue;
    if (line.find(quorvant::core::ascii_lower(rule.value("contains", std::string()))) == std::string::npos) continue;
    if (auto said = rule.find("output"); said != rule.end() && said->is_string()) {
      out(said->get<std::string>());
    } else {
      err("winsim: failure set by the machine root\r\n");
    }
    return rule.value("exitCode", 1);
  }
  return std::nullopt;
}

}  // namespace winsim
