/*
 * Hands a tool's invocation to the function that plays that Windows program and passes its exit
 * code back unchanged. The tool is chosen by the StandInTool value, so nothing here looks at the
 * call itself.
 */
#include "platform/stand_in_tools.h"
#include "tool.h"

namespace winsim {

int run_tool(quorvant::platform::StandInTool tool, const Invocation& call) {
  using quorvant::platform::StandInTool;
  // No default: a tool added to the list without a case here is a compiler warning.
  switch (tool) {
    case StandInTool::cmd: return run_cmd(call);
    case StandInTool::explorer: return run_explorer(call);
    case StandInTool::fltmc: return run_fltmc(call);
    case StandInTool::msiexec: return run_msiexec(call);
    case StandInTool::net: return run_net(call);
    case StandInTool::netsh: return run_netsh(call);
    case StandInTool::ping: return run_ping(call);
    case StandInTool::powershell: return run_powershell(call);
    case StandInTool::reg: return run_reg(call);
    case StandInTool::rstrui: return run_rstrui(call);
    case StandInTool::runas: return run_runas(call);
    case StandInTool::sc: return run_sc(call);
    case StandInTool::schtasks: return run_schtasks(call);
    case StandInTool::shutdown: return run_shutdown(call);
    case StandInTool::taskkill: return run_taskkill(call);
    case StandInTool::tasklist: return run_tasklist(call);
    case StandInTool::timeout: return run_timeout(call);
    case StandInTool::vssadmin: return run_vssadmin(call);
  }
  // Reached when the value matches no case above, which an enum can hold through a cast; the
  // caller then sees an ordinary failure code.
  return 1;
}

}  // namespace winsim
