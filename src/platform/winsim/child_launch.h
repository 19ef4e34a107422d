// How the stand-in takes part in starting a child: the Windows tools and the Windows executables
// run the stand-in program, and a stand-in child reports an exit code that an exit status cannot
// carry into a file. Used by the process seam and the stand-in children; product code sees none of it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stand_in_tools.h"

namespace quorvant::platform {

// What is executed for a child.
struct ChildLaunch {
  std::string exe;                // the host file executed
  std::vector<std::string> argv;  // its arguments, argv[0] included
  // Where the child writes its 32-bit exit code (a fresh file below the machine root) when it is
  // not its exit status, or "" for a host program, whose exit status is its code.
  std::string exit_code_file;
};

// The stand-in playing `tool`, given `command_line` unchanged. Error: the file-not-found text
// when the machine lacks the tool ("missingTools" of the machine settings), as on Windows.
std::expected<ChildLaunch, std::string> launch_stand_in_tool(StandInTool tool, const std::string& command_line);

// The launch of host file `exe`, which `program` named, with `command_line` split by the Windows
// rules. A Windows executable (a file starting with "MZ", such as the setup program) cannot run
// here: the stand-in runs instead and receives the whole command line. A file named "*.exe" is
// one of our stand-ins for a Windows program and reports its exit code through a file. Error:
// Windows' text for a file that is no program ("%1 is not a valid Win32 application."), for a
// file of the machine or of a lent folder in a process that keeps them off the host
// (keep_machine_files_off_host).
std::expected<ChildLaunch, std::string> launch_host_file(const std::string& exe, const std::string& program,
                                                         const std::string& command_line);

// "start-races.json" of the machine root, [{"replace": path, "with": path, "at": moment}, ...]: a
// process of the user that renames a file over another the moment after a check. "at" is "start"
// (the default: as any child starts, a Windows tool, a program or the stand-in for a Windows
// executable, before the child reads its image or its script) or "move" (as the stand-in's Recycle
// Bin moves an item, after its checks). Runs the races of `moment`; each happens once, as its
// "with" file is gone after it.
void run_start_races(std::string_view moment = "start");

// Called once by a stand-in tool as it starts: from then on this process runs no file of the
// machine root, nor of a host folder the program lends it (lent_place), on the host. Such a file is
// a Windows one (what a script, a command line or an uninstaller wrote there, or a program's own
// file); a Windows executable still runs as the stand-in plays it, any other file is refused as
// Windows refuses a file that is no program. The program's own executable, which it lends as a
// file, and host programs outside both start as they are. Thread-safe.
void keep_machine_files_off_host();

// Makes `launch.exe` runnable. Windows runs any ".exe" file, while a program unpacked here has no
// execute bit: a regular "*.exe" file that is not executable is given the execute bits (a lasting
// change to that file). Error: the system's text when the file is not runnable.
std::expected<void, std::string> make_runnable(const ChildLaunch& launch);

// Completes the environment `env` of a child (this process's own, inherited) with what its caller
// gives it, `additions`. A stand-in child is handed its Windows environment: this process's
// (windows_environment of env.h) with the additions over it, names compared ignoring ASCII case and
// an empty value removing the name; only the stand-in's own QUORVANT_ variables among the additions
// enter its process environment, which stays the host's. It also gets what it reads from there:
// its exit code file, whether Windows would have shown it a window, and this process's machine
// root and lent host folders (lent_host_paths_text), whatever `env` held. A host program gets the
// additions in its process environment and no Windows environment handed on.
void add_child_environment(const ChildLaunch& launch, const std::vector<std::pair<std::string, std::string>>& additions,
                           bool show_window, std::map<std::string, std::string>& env);

// The stand-in child's side: a Windows exit code outside 0..255, which the 8 bits of an exit status
// cannot carry, goes whole to the file its parent named. A code that fits is left to the exit
// status, which spares a file for each child.
void report_exit_code(std::int32_t code);

}  // namespace quorvant::platform
