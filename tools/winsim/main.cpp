// winsim <tool.exe> <command line>: runs one stand-in tool against the machine root.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "core/command_line.h"
#include "platform/machine.h"
#include "tool.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: winsim <tool.exe> <command line>\n");
    return 2;
  }
  static const std::map<std::string, std::function<int(const winsim::Invocation&)>> tools = {
      {"cmd.exe", winsim::run_cmd},
      {"fltmc.exe", winsim::run_fltmc},
      {"taskkill.exe", winsim::run_taskkill},
      {"powershell.exe", winsim::run_powershell},
      {"reg.exe", winsim::run_reg},
  };
  winsim::Invocation call{argv[1], argv[2], quorvant::core::split_command_line(argv[2])};
  quorvant::platform::log_tool_call(call.tool, call.command_line);
  auto it = tools.find(call.tool);
  if (it == tools.end() && winsim::is_windows_program(call.tool)) return winsim::run_windows_program(call);
  if (it == tools.end()) {
    std::fprintf(stderr, "winsim: %s is not provided\n", call.tool.c_str());
    return 1;
  }
  return it->second(call);
}
