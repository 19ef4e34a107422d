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
// unset), else in the temporary-files folder; always absolute. Guards it (platform/write_guard.h):
// creates it and holds it, unless it or the folder it lies in is a link, which refuses it
// (data_dir_refusal). A held directory then gets its old "backups" folder moved to
// "RegistryBackups" when there is no "RegistryBackups" yet, and "RegistryBackups" created. Keeps
// the directory for app_data_dir(). Thread-safe; never fails.
std::string resolve_app_data_dir();

// The data directory resolve_app_data_dir() kept; a program that did not resolve it at start-up
// has it resolved by its first call. Thread-safe; never fails.
std::string app_data_dir();

// Why the data directory is not used, when it is refused: the message naming the link, which
// every write, create, delete or read there fails with too. Thread-safe.
std::optional<std::string> data_dir_refusal();

// The folder an environment variable names (LOCALAPPDATA, ProgramData), when it is usable: an empty
// or relative value would put data below the current folder, where removing the program would
// later delete it, so it counts as unset. Thread-safe.
std::optional<std::string> folder_variable(std::string_view name);

// The data directory joined with `name`; creates nothing.
std::string data_file_path(std::string_view name);

}  // namespace quorvant::shell
