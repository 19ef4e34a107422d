// The settings of the Windows stand-in's machine: machine.json in the machine root, read as one
// typed record. Product keys (elevation, environment, drives, ...) and the stand-in tools' scenario
// knobs alike; a key the file leaves out takes its default. The PresentMon stand-in's scenario is
// presentmon.json beside it (tools/presentmon/scenario.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.h"

namespace quorvant::platform {

// One letter of the drive table ("drives": {"C": {...}}).
struct MachineDrive {
  // "type": "fixed", "removable", "remote" or "absent".
  DriveType type = DriveType::absent;
  // "freeBytes" / "totalBytes": override what the letter's folder's file system says; none when missing.
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::uint64_t> total_bytes;
};

// One rule of "toolFailures": a stand-in tool call that fails as the machine says.
struct ToolFailure {
  // "tool": the tool's name ("sc.exe", ASCII case ignored); a rule with an empty name never matches.
  std::string tool;
  // "contains": text the call's command line must hold (ASCII case ignored); "" when missing.
  std::string contains;
  // "output": what the tool writes instead; when missing, a line on its error stream.
  std::optional<std::string> output;
  // "exitCode": the tool's exit code; 1 when missing.
  std::int32_t exit_code = 1;
};

// The default Windows variables of the machine (LOCALAPPDATA, TEMP, USERPROFILE, ... of the user
// "user" on C:).
std::map<std::string, std::string> default_machine_environment();
// The default drive table: a fixed C:, removable E: and F:.
std::map<std::string, MachineDrive> default_machine_drives();

struct MachineSettings {
  // "elevated": whether a process counts as elevated unless it inherits QUORVANT_ELEVATED; true.
  bool elevated = true;
  // "elevationPrompt": "accept" or "refuse", the user's answer to an elevation prompt; "accept".
  std::string elevation_prompt = "accept";
  // "documents": the Windows path of the user's Documents folder; C:\Users\user\Documents.
  std::string documents = "C:\\Users\\user\\Documents";
  // "environment": the Windows variables a process has unless its own environment sets them
  // (names compared ignoring ASCII case); default_machine_environment(). A file that gives it
  // replaces the whole table.
  std::map<std::string, std::string> environment = default_machine_environment();
  // "drives": the drive table, letter -> drive; a letter it does not list is absent;
  // default_machine_drives(). A file that gives it replaces the whole table.
  std::map<std::string, MachineDrive> drives = default_machine_drives();

  // "oemCodePage": the console's code page; 866.
  std::uint32_t oem_code_page = 866;
  // "pauseNewlineAtEnd": whether PAUSE ends its line when input has ended; true.
  bool pause_newline_at_end = true;
  // "consoleClosedCode": the exit code of a START /WAIT window the user closes; none (the
  // program's own code).
  std::optional<std::int32_t> console_closed_code;
  // "consoleLanguage": "ru" makes vssadmin speak Russian in code page 866; "" (English).
  std::string console_language;

  // "sysfsRoot" / "procRoot": fixture folders read in place of /sys and /proc (sensors, disks,
  // processor times, memory status, process count); none (the real ones).
  std::optional<std::string> sysfs_root;
  std::optional<std::string> proc_root;

  // "measurePauseMs": the system measurement script's pause between its processor samples; 900.
  std::uint32_t measure_pause_ms = 900;
  // "bootTimeMs": the last boot's duration its event log holds; none.
  std::optional<std::uint64_t> boot_time_ms;
  // "measureOutput": "warnings", "empty" or "notJson" for the measurement script's faults; "".
  std::string measure_output;

  // "missingTools": names of Windows tools ("shutdown.exe") that cannot be started: spawning one
  // fails with the file-not-found text; none.
  std::vector<std::string> missing_tools;
  // "foregroundPid": the process of the foreground window (0 for none), which the frame-rate
  // monitor measures first; none (the desktop's own answer).
  std::optional<std::uint32_t> foreground_pid;
  // "deniedPaths": Windows paths whose metadata cannot be read (access denied); none.
  std::vector<std::string> denied_paths;
  // "unmovablePaths": Windows paths the recycle bin refuses to take (access denied); none.
  std::vector<std::string> unmovable_paths;
  // "unextractableIcons": files the icon extraction script gives no icon for; none.
  std::vector<std::string> unextractable_icons;
  // "extractPauseMs": how long the icon extraction script waits before it starts; 0.
  std::uint32_t extract_pause_ms = 0;
  // "toolFailures": stand-in tool calls that fail, first matching rule wins; none.
  std::vector<ToolFailure> tool_failures;
  // "msiexecExitCode": the exit code of msiexec's uninstall (only 0 and 3010 remove the product); 0.
  std::int32_t msiexec_exit_code = 0;

  // Scenario faults of the PowerShell stand-in's answers; "" for none.
  // "storeAppsFault": the store apps list ("object", "notJson" or "silent").
  std::string store_apps_fault;
  // "serviceListOutput": the service list ("notJson", "bom" or "empty").
  std::string service_list_output;
  // "snapshotFault": the state snapshot ("appxFails", "bom", "truncated" or "garbage").
  std::string snapshot_fault;
  // "diskQueryFault": the physical disk list.
  std::string disk_query_fault;
};

// machine.json's text read as settings. Error: the first fault of the file, placed ("invalid
// type: string \"yes\", expected a boolean in field `elevated` of struct MachineSettings at line
// 2, column 18"); a malformed text gives the parser's message.
std::expected<MachineSettings, std::string> read_machine_settings(std::string_view text);

// The settings of the current machine root. The file is read again only when its identity (size,
// modification time, inode) changed, when it was written too lately for that to tell, or when the
// machine root was resolved anew; the answer is a snapshot that later edits leave alone. A missing
// file gives the defaults; a faulty one too, and its message goes to the standard error stream,
// prefixed "machine.json: ", once for each content. Thread-safe.
std::shared_ptr<const MachineSettings> machine_settings();

// The sysfs tree that sensors and disks are read from: the machine's `sysfs_root` when it names
// one, else the real "/sys".
std::filesystem::path sysfs_root();

}  // namespace quorvant::platform
