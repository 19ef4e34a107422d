// The per-user data directory where every subsystem keeps its files.
#pragma once

#include <string>
#include <string_view>

namespace quorvant::shell {

// "Quorvant" in LOCALAPPDATA (an empty value counts as unset), else in the temporary-files
// folder; always absolute. Each call moves an old "backups" folder to "RegistryBackups" once
// and creates "RegistryBackups" (and so the directory itself). Never fails.
std::string app_data_dir();

// The data directory joined with `name`; creates nothing beyond app_data_dir's own folders.
std::string data_file_path(std::string_view name);

}  // namespace quorvant::shell
