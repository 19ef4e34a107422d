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

// Runs the script to its end (stdin null, output captured) and returns its standard output as
// lossy UTF-8 with white space trimmed. Fails only when PowerShell cannot be started (the
// system's text); callers judge success by markers their script prints.
std::expected<std::string, std::string> run_powershell_script(std::string_view script);

}  // namespace quorvant::shell
