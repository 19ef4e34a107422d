// winsim <tool.exe> <command line>: runs one stand-in tool against the machine root.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/command_line.h"
#include "platform/machine.h"
#include "platform/stand_in_tools.h"
#include "platform/winsim/child_launch.h"
#include "forced_failure.h"
#include "tool.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: winsim <tool.exe> <command line>\n");
    return 2;
  }
  quorvant::platform::resolve_machine_root();
  quorvant::platform::keep_machine_files_off_host();
  // The second argument holds the tool's whole command line as one text; it is kept as given and
  // also split into arguments.
  winsim::Invocation call{argv[1], argv[2], quorvant::core::split_command_line(argv[2])};
  quorvant::platform::log_tool_call(call.tool, call.command_line);
  auto tool = quorvant::platform::stand_in_tool(call.tool);
  int code = 1;
  // A forced failure is asked for first, so when there is one the tool itself does not run and
  // changes nothing.
  if (auto forced = winsim::forced_failure(call)) {
    code = *forced;
  } else if (tool && quorvant::platform::stand_in_exe_name(*tool) == call.tool) {
    code = winsim::run_tool(*tool, call);
  } else if (winsim::is_windows_program(call.tool)) {
    code = winsim::run_windows_program(call);
  } else {
    // Code keeps its initial 1 here, so an unknown program ends as a failure.
    std::fprintf(stderr, "winsim: %s is not provided\n", call.tool.c_str());
  }
  quorvant::platform::report_exit_code(code);
  return code;
}
