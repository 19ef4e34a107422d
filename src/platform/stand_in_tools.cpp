#include "platform/stand_in_tools.h"

#include "core/path_text.h"
#include "core/text.h"

namespace quorvant::platform {

std::string tool_stem(std::string_view program) {
  std::string name = core::ascii_lower(core::file_name_of(program));
  // The name is already lower case here, so "Reg.EXE" loses its suffix too.
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

std::optional<StandInTool> stand_in_tool(std::string_view program) {
  std::string stem = tool_stem(program);
  for (const auto& entry : STAND_IN_TOOLS)
    if (entry.stem == stem) return entry.tool;
  return std::nullopt;
}

std::string stand_in_exe_name(StandInTool tool) {
  for (const auto& entry : STAND_IN_TOOLS)
    if (entry.tool == tool) return std::string(entry.stem) + ".exe";
  return {};
}

}  // namespace quorvant::platform
