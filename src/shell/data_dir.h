// The per-user data directory where every subsystem keeps its files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::shell {

// Resolves what the program keeps its state under, from the environment: the machine root
// (platform::resolve_machine_root, which creates the default machine), then the data directory
// (resolve_app_data_dir). Each program calls it once at start-up; tests that change the
// environment call it again. Never fails.
void resolve_start_up_paths();

// Finds the data directory: "Quorvant" in LOCALAPPDATA (an empty or relative value counts as
// unset), else in the temporary-files folder; always absolute. Moves an old "backups" folder to
// "RegistryBackups" when there is no "RegistryBackups" yet, creates "RegistryBackups" (and so the
// directory itself) and keeps the directory for app_data_dir(). Thread-safe; never fails.
std::string resolve_app_data_dir();

// The data directory resolve_app_data_dir() kept; a program that did not resolve it at start-up
// has it resolved by its first call. Thread-safe; never fails.
std::string app_data_dir();

// The folder an environment variable names (LOCALAPPDATA, ProgramData), when it is usable: an empty
// or relative value would put data below the current folder, where removing the program would
// later delete it, so it counts as unset. Thread-safe.
std::optional<std::string> folder_variable(std::string_view name);

// The data directory joined with `name`; creates nothing.
std::string data_file_path(std::string_view name);

}  // namespace quorvant::shell
