// Before a tweak's script runs, the registry keys its checks name are exported with reg.exe into
// a new folder under RegistryBackups, with a README.txt telling the user how to restore them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tweaks/catalog.h"

namespace quorvant::tweaks {

// One key to save: the root name and key path exactly as the tweak's checks write them.
struct BackupTarget {
  std::string root;
  std::string path;
};

struct RegistryBackup {
  // The folder, when at least one key was saved; it becomes the run's backup.
  std::optional<std::string> folder;
  // When keys existed but none could be saved: one line for the run's output naming them.
  std::optional<std::string> failure_line;
};

// Creates `parent` (with its parents) and in it a new folder `name`, exclusively: when the name is
// taken "<name>-2", "-3"... is made instead, so two callers never share one. Nothing on failure.
std::optional<std::string> new_backup_folder(const std::string& parent, const std::string& name);

// The keys a tweak's checks name, in their order: a "set", "delv" or "delk" check its root name
// and key path as written, an "svc" check HKLM SYSTEM\CurrentControlSet\Services\<name>; the
// checks of the snapshot kinds name none.
std::vector<BackupTarget> backup_targets(const std::vector<Check>& checks);

// The backup before a run of `tweak` with `action`: backup_registry_keys of its checks' targets.
RegistryBackup backup_registry_keys(const Tweak& tweak, std::string_view action,
                                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Drops repeated targets (same root name, path equal ignoring ASCII case; the first one's text
// stays) and those whose key cannot be opened for reading now, then exports each of the rest with
// `reg.exe export <root>\<path> <folder>\NN.reg /y` into
// <data dir>\RegistryBackups\<local time %Y-%m-%d_%H-%M-%S>_<id>_<action> and writes README.txt.
// That folder is always new: when the name is taken (a run in the same second) "-2", "-3"... is
// appended.
// Characters of `id` and `action` that could lead out of that folder are replaced by "_" in its
// name. Never fails: whatever goes wrong leaves no folder in the result.
RegistryBackup backup_registry_keys(std::string_view id, std::string_view title, std::string_view action,
                                    const std::vector<BackupTarget>& targets,
                                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace quorvant::tweaks
