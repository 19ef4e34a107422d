// The Windows stand-in's machine root: the folder that holds what only Windows has (registry,
// services, drives, the call log, machine settings). Shared by the program and tools/winsim.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::platform {

// Finds the machine root in the environment (QUORVANT_MACHINE, else a "machine" folder in
// LOCALAPPDATA, the XDG data folder, HOME's or the temporary folder), creates a plausible default
// machine there when it has none, and keeps it for machine_root(). Each program calls it once at
// start-up; tests that change the environment call it again. Thread-safe.
std::filesystem::path resolve_machine_root();

// The machine root resolve_machine_root() kept; a program that did not resolve it at start-up has
// it resolved by its first call. Thread-safe.
std::filesystem::path machine_root();

// Whether this process counts as elevated: QUORVANT_ELEVATED ("1"/"0") inherited from the
// parent, else the machine's settings ("elevated", platform/machine_settings.h).
bool process_elevated();

// Appends one line {"tool", "commandLine", "cwd" (Windows form), "options" (the OPT_* variables of
// this process)} to the machine root's calls.log.
void log_tool_call(std::string_view tool, std::string_view command_line);

// The lines of calls.log, oldest first (for tests).
std::string read_call_log();

}  // namespace quorvant::platform
