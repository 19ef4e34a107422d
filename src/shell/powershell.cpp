/*
 * Builds PowerShell command lines, quotes text for use inside scripts, and runs scripts to their
 * end. The builders only describe a child process; run_powershell_script and run_powershell_file
 * also start it and wait. When a command line cannot be built, the builders return an empty one
 * instead of an error.
 */
#include "shell/powershell.h"

#include <array>

#include "core/command_line.h"
#include "core/path_text.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/env.h"
#include "platform/script_file.h"

namespace quorvant::shell {
namespace {

// Both prefixes end in a semicolon and a space because the script follows directly in the same
// -Command text.
constexpr std::string_view COMMAND_PREFIX = "[Console]::OutputEncoding = New-Object Text.UTF8Encoding($false); ";
constexpr std::string_view RUNNER_PREFIX =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $ErrorActionPreference='SilentlyContinue'; ";

platform::ChildCommand prepared(std::string script) {
  // A script holding NUL cannot be passed; the command line then ends up empty and the start fails.
  auto line = core::build_command_line({"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script});
  return platform::ChildCommand{"powershell.exe", line.value_or(""), {}};
}

}  // namespace

// Walks the UTF-8 bytes and doubles each quote it meets. PowerShell also accepts the typographic
// quotes as string delimiters, so a single one left in would end the literal. For example, it's
// becomes it''s, and one U+2019 of three bytes becomes six.
std::string ps_escape_single_quotes(std::string_view text) {
  static constexpr std::array<std::string_view, 4> typographic = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                                  "\xE2\x80\x9B"};
  std::string out;
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool matched = false;
    for (auto q : typographic) {
      // Near the end of the text substr returns fewer than three bytes, which simply compare
      // unequal.
      if (text.substr(i, q.size()) == q) {
        out.append(q).append(q);
        i += q.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

std::string ps_quote(std::string_view text) { return "'" + ps_escape_single_quotes(text) + "'"; }

platform::ChildCommand powershell_command(std::string_view script) {
  return prepared(std::string(COMMAND_PREFIX) + std::string(script));
}

platform::ChildCommand powershell_command_without_prefix(std::string_view script) { return prepared(std::string(script)); }

std::expected<std::string, std::string> run_powershell_script(std::string_view script) {
  // Refused here with a message of its own, since prepared would only turn such a script into an
  // empty command line.
  if (script.find('\0') != std::string_view::npos)
    return std::unexpected("аргумент командной строки содержит нулевой символ");
  platform::ChildCommand command = prepared(std::string(RUNNER_PREFIX) + std::string(script));
  const platform::CapturedOutput output = TRY(platform::run_captured(command));
  // The exit code is not looked at: a script that ran and failed still returns its output.
  return core::trim_unicode(output.out);
}

}  // namespace quorvant::shell

namespace quorvant::shell {

std::string system_tool_path(std::string_view relative) {
  // An empty SystemRoot counts as unset.
  auto root = platform::get_env("SystemRoot");
  return core::join_relative_path(root && !root->empty() ? *root : "C:\\Windows", "System32\\" + std::string(relative));
}

platform::ChildCommand powershell_noninteractive_command(std::string_view script) {
  std::string program = system_tool_path("WindowsPowerShell\\v1.0\\powershell.exe");
  auto line = core::build_command_line({program, "-NoProfile", "-NonInteractive", "-Command", std::string(script)});
  return platform::ChildCommand{program, line.value_or(""), {}};
}

platform::ChildCommand powershell_file_command(std::string_view script_path) {
  auto line = core::build_command_line(
      {"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", std::string(script_path)});
  return platform::ChildCommand{"powershell.exe", line.value_or(""), {}};
}

std::expected<int, std::string> run_powershell_file(std::string_view script_path, std::string_view text, std::string* out) {
  // Windows PowerShell reads a script without a byte-order mark in the system's ANSI code page,
  // which would garble non-ASCII text.
  platform::HeldScriptFile held =
      TRY(platform::HeldScriptFile::create(script_path, "\xEF\xBB\xBF" + std::string(text)));
  // The hold must last until the child has ended, because PowerShell opens the script by its path.
  if (!held.unchanged()) return std::unexpected("файл сценария изменён до запуска: " + std::string(script_path));
  platform::ChildCommand command = powershell_file_command(script_path);
  int code = 0;
  // The caller's string is replaced only after a successful run. A nonzero exit code is a normal
  // result here, not an error.
  if (out) {
    platform::CapturedOutput output = TRY(platform::run_captured(command));
    *out = std::move(output.out);
    code = output.exit_code;
  } else {
    platform::Process child = TRY(platform::spawn(command));
    code = child.wait();
  }
  held.release();
  return code;
}

}  // namespace quorvant::shell
