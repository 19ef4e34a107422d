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

// machine.json of the machine root: "elevated", "elevationPrompt" ("accept" or "refuse"),
// "environment" (defaults of the Windows variables); for the console: "oemCodePage" (866 when
// missing), "pauseNewlineAtEnd" (whether PAUSE ends its line when input has ended; true when
// missing) and "consoleClosedCode" (the exit code of a START /WAIT window the user closes; when
// missing, the program's own code); "consoleLanguage" ("ru": vssadmin speaks Russian, in code page
// 866); "drives" (the drive table: letter -> {"type": "fixed", "removable", "remote" or "absent",
// optional "freeBytes" and "totalBytes" overriding the folder's file system}; a letter it does not
// list is absent; the default machine has a fixed C:); "sysfsRoot" and "procRoot" (fixture folders
// read in place of /sys and /proc for the sensors, the processor times, the memory status and the
// process count); for the system measurement's script: "measurePauseMs" (the pause between its
// five processor samples, 900 when missing), "bootTimeMs" (the last boot's duration its event
// log holds; none when missing) and "measureOutput" ("warnings", "empty" or "notJson");
// "missingTools" (names of Windows tools, such as "shutdown.exe", that cannot be started: spawning
// one fails with the file-not-found text); "foregroundPid" (the process of the foreground window,
// which the frame-rate monitor measures first; the desktop's own answer when missing). Missing keys
// take the defaults. The PresentMon stand-in's scenario is presentmon.json beside it
// (tools/presentmon/scenario.h).
Json machine_settings();

// Whether this process counts as elevated: QUORVANT_ELEVATED ("1"/"0") inherited from the
// parent, else the machine's default.
bool process_elevated();

// Appends one line {"tool", "commandLine", "cwd" (Windows form), "options" (the OPT_* variables of
// this process)} to the machine root's calls.log.
void log_tool_call(std::string_view tool, std::string_view command_line);

// The lines of calls.log, oldest first (for tests).
std::string read_call_log();

}  // namespace quorvant::platform
