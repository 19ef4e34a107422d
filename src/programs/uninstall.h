// Uninstalling a program with its own uninstaller, and telling afterwards whether it is gone.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "programs/program.h"

namespace quorvant::programs {

// Adds the lower-cased names of the .exe files in `folder` and three levels of sub-folders below
// it (a link to a folder counts as a folder), except names beginning with "unins" or holding
// "uninstall", "update" or "crash". Never fails: what cannot be listed is skipped.
void collect_program_exes(std::string_view folder, int depth, std::set<std::string>& names);

// The executable names of a program: the .exe that `icon` names (no filter) and those of its
// install folder unless that is a shared place (Ownership::location_is_shared), lower-cased, in byte order,
// the first 40.
std::vector<std::string> program_exe_names(const Program& program);

// The uninstaller's start for a program, or the user's message: a Store app by Remove-AppxPackage;
// otherwise the command registered in the Uninstall entry that `key` names (the record's own
// `uninstall` text is not trusted): msiexec.exe /x {code} for a Windows Installer command, else
// cmd.exe /d /s /c "<command>" verbatim. Errors: "записи этой программы в реестре нет",
// "у программы нет команды удаления", "в строке удаления нет GUID". Thread-safe.
std::expected<platform::ChildCommand, std::string> uninstaller_command(const Program& program);

// The runner for a registered command text: msiexec.exe /x {code} or cmd.exe, as above.
std::expected<platform::ChildCommand, std::string> uninstaller_for_text(std::string_view uninstall);

// Runs the uninstaller to its end (no time-out): (exit code as signed 32 bits, executable names),
// or the message above, or the system's text when it cannot start. Thread-safe; blocks.
std::expected<std::pair<std::int32_t, std::vector<std::string>>, std::string> uninstall_program_body(
    const Program& program);

// True while the program is installed: its package present (a Store app), else its Uninstall key
// opens in the view its `key` names. Every failure is false. Thread-safe; blocks for a Store app.
bool program_installed_body(const Program& program);

}  // namespace quorvant::programs
