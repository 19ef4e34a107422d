// winsim <tool.exe> <command line>: runs one stand-in tool against the machine root.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "core/command_line.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "tool.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: winsim <tool.exe> <command line>\n");
    return 2;
  }
  static const std::map<std::string, std::function<int(const winsim::Invocation&)>> tools = {
      {"cmd.exe", winsim::run_cmd},
      {"explorer.exe", winsim::run_explorer},
      {"fltmc.exe", winsim::run_fltmc},
      {"net.exe", winsim::run_net},
      {"netsh.exe", winsim::run_netsh},
      {"ping.exe", winsim::run_ping},
      {"powershell.exe", winsim::run_powershell},
      {"reg.exe", winsim::run_reg},
      {"rstrui.exe", winsim::run_rstrui},
      {"runas.exe", winsim::run_runas},
      {"sc.exe", winsim::run_sc},
      {"schtasks.exe", winsim::run_schtasks},
      {"shutdown.exe", winsim::run_shutdown},
      {"taskkill.exe", winsim::run_taskkill},
      {"tasklist.exe", winsim::run_tasklist},
      {"timeout.exe", winsim::run_timeout},
      {"vssadmin.exe", winsim::run_vssadmin},
  };
  winsim::Invocation call{argv[1], argv[2], quorvant::core::split_command_line(argv[2])};
  quorvant::platform::log_tool_call(call.tool, call.command_line);
  auto it = tools.find(call.tool);
  int code = 1;
  if (it != tools.end()) {
    code = it->second(call);
  } else if (winsim::is_windows_program(call.tool)) {
    code = winsim::run_windows_program(call);
  } else {
    std::fprintf(stderr, "winsim: %s is not provided\n", call.tool.c_str());
  }
  // Windows exit codes are 32 bits; the parent reads the whole code from this file.
  if (const char* file = std::getenv("QUORVANT_EXIT_CODE_FILE"); file && *file)
    (void)quorvant::platform::write_file(file, std::to_string(code));
  return code;
}
