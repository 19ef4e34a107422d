// The process environment in Windows terms.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvant::platform {

// The variable's value from the process environment; for the Windows folders and names
// (LOCALAPPDATA, TEMP, TMP, USERPROFILE, ProgramW6432, ProgramFiles, SystemDrive, SystemRoot,
// COMPUTERNAME, ...) the machine root's default when the process has none. Names compare
// case-insensitively for the machine defaults, as Windows does.
std::optional<std::string> get_env(std::string_view name);

// `text` with each %NAME% that names a variable (get_env) replaced by its value, as
// ExpandEnvironmentStrings does; unknown names and a lone "%" stay as written. Thread-safe.
std::string expand_environment_strings(std::string_view text);

// Every variable of this process's own environment, in no particular order.
std::vector<std::pair<std::string, std::string>> environment();

// Sets or removes a variable of this process (children inherit it).
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

// The temporary-files folder as GetTempPath gives it: TMP, TEMP, USERPROFILE, then the system folder.
std::string temp_dir();

// The user's Documents folder.
std::string documents_dir();

// Full path of the running executable, or the system's error text.
std::expected<std::string, std::string> current_exe_path();

}  // namespace quorvant::platform
