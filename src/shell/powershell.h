// Running PowerShell scripts, and placing values into them safely.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace quorvant::shell {

// Doubles each of PowerShell's five single-quote characters (U+0027, U+2018..U+201B).
std::string ps_escape_single_quotes(std::string_view text);

// `text` as a PowerShell verbatim string literal: "'" + escaped + "'".
std::string ps_quote(std::string_view text);

// powershell.exe -NoProfile -ExecutionPolicy Bypass -Command "<UTF-8 output prefix><script>",
// no window, not started; the caller chooses the streams.
platform::ChildCommand powershell_command(std::string_view script);

// The same child with `script` as it is, for scripts that set their own output encoding.
platform::ChildCommand powershell_command_without_prefix(std::string_view script);

// The full path of a Windows tool in the system folder: %SystemRoot%\System32\<relative>
// (C:\Windows when SystemRoot is unset), so that no program of that name elsewhere is started.
std::string system_tool_path(std::string_view relative);

// <system folder>\WindowsPowerShell\v1.0\powershell.exe -NoProfile -NonInteractive -Command
// "<script>" (no output prefix, no execution policy), no window, not started.
platform::ChildCommand powershell_noninteractive_command(std::string_view script);

// powershell.exe -NoProfile -ExecutionPolicy Bypass -File <script_path>, no window, streams on
// the null device, not started.
platform::ChildCommand powershell_file_command(std::string_view script_path);

// Writes `text` (with the UTF-8 byte-order mark in front) to `script_path` as a new file held
// open until PowerShell has ended, checks it right before the start, runs it with -File and
// removes it. `out` set: standard output is captured into it. Error: the write's or start's
// system text, or a script changed before the start (nothing runs then). Thread-safe for
// distinct paths; callers sharing one path serialise.
std::expected<int, std::string> run_powershell_file(std::string_view script_path, std::string_view text,
                                                    std::string* out = nullptr);

// Runs the script to its end (stdin null, output captured) and returns its standard output as
// lossy UTF-8 with white space trimmed. Fails only when PowerShell cannot be started (the
// system's text); callers judge success by markers their script prints.
std::expected<std::string, std::string> run_powershell_script(std::string_view script);

}  // namespace quorvant::shell
