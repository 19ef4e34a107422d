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
// case-insensitively for the machine defaults, as Windows does. In a stand-in tool, which was
// handed its Windows environment, the value is that environment's (names compared as Windows
// does): the tool sees the machine's variables, never the host's.
std::optional<std::string> get_env(std::string_view name);

// The environment a program of the stand-in machine is given, as (name, value) pairs: in a
// stand-in tool the one it was handed (WINDOWS_ENVIRONMENT_VARIABLE); elsewhere the machine's
// Windows variables (the machine settings' "environment"), each with this process's own value
// where it sets that name (so a test may point LOCALAPPDATA at a host folder), but Path, which
// here is the host's search path, always the machine's. The host's other variables (HOME, the
// program's own QUORVANT_ settings, the stand-in's plumbing) are never part of it. Thread-safe.
std::vector<std::pair<std::string, std::string>> windows_environment();

// The variable by which a stand-in tool is handed its Windows environment: a JSON object of names
// and values, which the process seam writes (child_launch.h) and get_env reads.
inline constexpr const char* WINDOWS_ENVIRONMENT_VARIABLE = "QUORVANT_WINDOWS_ENV";

// `variables` as the text of WINDOWS_ENVIRONMENT_VARIABLE (text that is not UTF-8 replaced).
std::string windows_environment_text(const std::vector<std::pair<std::string, std::string>>& variables);

// `text` with each %NAME% that names a variable (get_env) replaced by its value, as
// ExpandEnvironmentStrings does; unknown names and a lone "%" stay as written. Thread-safe.
std::string expand_environment_strings(std::string_view text);

// Every variable of this process's own environment, in no particular order.
std::vector<std::pair<std::string, std::string>> environment();

// Sets or removes a variable of this process (children inherit it); in a stand-in tool, of the
// Windows environment it was handed too.
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

// The temporary-files folder as GetTempPath gives it: TMP, TEMP, USERPROFILE, then the system folder.
std::string temp_dir();

// The user's Documents folder.
std::string documents_dir();

// Full path of the running executable, or the system's error text.
std::expected<std::string, std::string> current_exe_path();

}  // namespace quorvant::platform
