// The installed-program list: the three Uninstall views of the registry and the current user's
// Store apps, sorted by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "programs/program.h"

namespace quorvant::programs {

// The Uninstall path every view is opened with.
inline constexpr std::string_view UNINSTALL_PATH = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The uninstall command of one Uninstall entry: UninstallString, else QuietUninstallString, else
// "MsiExec.exe /X<subkey>" for a Windows Installer entry whose subkey begins with "{"; "" when none.
std::string registered_uninstall_command(const platform::RegKey& entry, std::string_view subkey);

// The records of the registry's Uninstall entries, in view order (HKLM 64-bit, HKLM 32-bit,
// HKCU) and subkey order, skipped and de-duplicated as the list wants. Never fails. Thread-safe.
std::vector<Program> registry_programs();

// Sorts stably by the Unicode lower-case form of `name`, compared byte by byte.
void sort_programs(std::vector<Program>& programs);

// Every installed program: registry_programs, then store_apps, sorted. Never fails; nothing is
// cached between calls. Thread-safe; blocks while PowerShell runs.
std::vector<Program> list_programs();

}  // namespace quorvant::programs
