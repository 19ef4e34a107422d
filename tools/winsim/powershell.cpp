// powershell.exe: cannot interpret PowerShell. It recognises the product's own fixed scripts
// exactly, answers them from the machine root, and refuses everything else.
#include <cstdio>
#include <optional>
#include <string>

#include "core/text.h"
#include "platform/fs.h"
#include "powershell_scripts.h"
#include "powershell_text.h"
#include "tool.h"

namespace winsim {
namespace {

struct PowerShellArgs {
  bool no_profile = false;
  bool non_interactive = false;
  std::string execution_policy;
  std::optional<std::string> command;
  std::optional<std::string> file;
};

std::optional<PowerShellArgs> parse_args(const std::vector<std::string>& args) {
  PowerShellArgs out;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = quorvant::core::ascii_lower(args[i]);
    if (a == "-noprofile") {
      out.no_profile = true;
    } else if (a == "-noninteractive") {
      out.non_interactive = true;
    } else if (a == "-executionpolicy" && i + 1 < args.size()) {
      out.execution_policy = args[++i];
    } else if (a == "-file" && i + 1 < args.size()) {
      out.file = args[++i];  // arguments after the script path would be its parameters: none used
      break;
    } else if (a == "-command") {
      // Everything after -Command is the script, its pieces joined by blanks.
      std::string script;
      for (size_t k = i + 1; k < args.size(); ++k) {
        if (k > i + 1) script += ' ';
        script += args[k];
      }
      out.command = script;
      break;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

int run_script_file(const std::string& path) {
  auto host = machine_file(path);
  auto text = host ? quorvant::platform::read_file(host->string()) : std::unexpected(std::string());
  if (!text) {
    std::fprintf(stderr, "The argument '%s' to the -File parameter does not exist.\n", path.c_str());
    return 1;
  }
  for (auto recognise : powershell_files()) {
    if (auto exit_code = recognise(*text)) return *exit_code;
  }
  std::fprintf(stderr, "winsim: unsupported PowerShell script\n");
  return 1;
}

}  // namespace

int run_powershell(const Invocation& call) {
  auto args = parse_args(call.args);
  if (args && args->file) return run_script_file(*args->file);
  if (!args || !args->command) {
    std::fprintf(stderr, "winsim: unsupported PowerShell invocation\n");
    return 1;
  }
  std::string_view script = strip_known_prefixes(*args->command);
  for (auto recognise : powershell_scripts()) {
    if (auto exit_code = recognise(script)) return *exit_code;
  }
  std::fprintf(stderr, "winsim: unsupported PowerShell script\n");
  return 1;
}

}  // namespace winsim
