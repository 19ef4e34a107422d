// A stand-in tool's view of its call: the whole Windows command line and its split form.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine_paths.h"
#include "platform/stand_in_tools.h"

namespace winsim {

struct Invocation {
  std::string tool;          // "reg.exe", lower case
  std::string command_line;  // unchanged, as CreateProcess received it
  std::vector<std::string> args;  // split by the Windows rules; args[0] is the program name
};

// True when `arg` is the switch `name` ("/name" or "-name", any letter case).
bool is_switch(const std::string& arg, std::string_view name);

// Whether `name` matches the wildcard `pattern` of '*' and '?', ASCII letters compared without
// regard to case.
bool matches_wildcard(std::string_view pattern, std::string_view name);

// The host path of the Windows path `path` a tool was given, by the stand-in's one path rule
// (platform::stand_in_host_path), read against the tool's working folder.
std::expected<std::filesystem::path, quorvant::platform::PathRefusal> machine_file(std::string_view path);

// What a stand-in that starts a program runs for `written`: a Windows tool by its name, else the
// host path of a file the path rule finds (machine_file); nothing for any other text, so no host
// program is ever found along the host's PATH.
std::optional<std::string> startable_program(const std::string& written);

// Writes text to standard output or error as it is (tools end their lines with CRLF, as Windows'
// console tools do).
void out(std::string_view text);
void err(std::string_view text);

// Runs the stand-in of `tool` (every tool of the platform's list has one).
int run_tool(quorvant::platform::StandInTool tool, const Invocation& call);

// Each returns the process exit code; output goes to standard output and error.
int run_cmd(const Invocation& call);
int run_explorer(const Invocation& call);
int run_fltmc(const Invocation& call);
int run_net(const Invocation& call);
int run_msiexec(const Invocation& call);
int run_netsh(const Invocation& call);
int run_ping(const Invocation& call);
int run_powershell(const Invocation& call);
int run_reg(const Invocation& call);
int run_rstrui(const Invocation& call);
int run_runas(const Invocation& call);
int run_sc(const Invocation& call);
int run_schtasks(const Invocation& call);
int run_shutdown(const Invocation& call);
int run_taskkill(const Invocation& call);
int run_tasklist(const Invocation& call);
int run_timeout(const Invocation& call);
int run_vssadmin(const Invocation& call);

// A Windows executable started by path (`call.tool` is that path). Its version resource's
// "WinsimRole" chooses what it does: "uninstaller" follows the machine root's uninstallers.json
// entry for its Windows path, "pawnio-setup" the driver setup of machine/pawnio_driver.h; any
// other program only ends with 0.
bool is_windows_program(const std::string& path);
int run_windows_program(const Invocation& call);

}  // namespace winsim
