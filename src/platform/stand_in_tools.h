// The Windows tools that run the stand-in instead of a program of their own: the one list that
// the process seam routes by and the stand-in dispatches on.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::platform {

enum class StandInTool {
  cmd, explorer, fltmc, msiexec, net, netsh, ping, powershell, reg, rstrui,
  runas, sc, schtasks, shutdown, taskkill, tasklist, timeout, vssadmin,
};

struct StandInToolName {
  StandInTool tool;
  std::string_view stem;  // "reg": the file name without ".exe", lower case
};

inline constexpr std::array<StandInToolName, 18> STAND_IN_TOOLS = {{
    {StandInTool::cmd, "cmd"},           {StandInTool::explorer, "explorer"}, {StandInTool::fltmc, "fltmc"},
    {StandInTool::msiexec, "msiexec"},   {StandInTool::net, "net"},           {StandInTool::netsh, "netsh"},
    {StandInTool::ping, "ping"},         {StandInTool::powershell, "powershell"}, {StandInTool::reg, "reg"},
    {StandInTool::rstrui, "rstrui"},     {StandInTool::runas, "runas"},       {StandInTool::sc, "sc"},
    {StandInTool::schtasks, "schtasks"}, {StandInTool::shutdown, "shutdown"}, {StandInTool::taskkill, "taskkill"},
    {StandInTool::tasklist, "tasklist"}, {StandInTool::timeout, "timeout"},   {StandInTool::vssadmin, "vssadmin"},
}};

// "C:\Windows\System32\Reg.EXE" -> "reg": the file name, lower case, without ".exe".
std::string tool_stem(std::string_view program);

// The stand-in tool `program` names (any folder, any letter case, with or without ".exe"), or
// nothing. Thread-safe.
std::optional<StandInTool> stand_in_tool(std::string_view program);

// "reg.exe": the name the stand-in receives as its tool.
std::string stand_in_exe_name(StandInTool tool);

}  // namespace quorvant::platform
