// Path texts with Windows semantics: the program keeps paths as text (registry data, catalogs
// and scripts carry Windows paths), and only the platform layer maps them to the host.
#pragma once

#include <string>
#include <string_view>

namespace quorvant::core {

// A slash or a backslash: either separates path components in a Windows path text.
inline bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// True for "X:\..." / "X:/..." and "\\?\X:\..." texts.
bool is_windows_path(std::string_view path);

// Joins `base` and `name` with the separator `base` already uses (backslash for Windows
// paths, slash otherwise); no separator is doubled.
std::string join_path(std::string_view base, std::string_view name);

// Joins a relative path written with either separator (as catalogs write them, with backslashes)
// onto `base`, turning its separators into the kind `base` uses.
std::string join_relative_path(std::string_view base, std::string_view relative);

// Removes a leading "\\?\" (and turns "\\?\UNC\" into "\\").
std::string strip_verbatim_prefix(std::string_view path);

// The last component of `path` (after the last slash or backslash).
std::string_view file_name_of(std::string_view path);

// Everything before the last component, without the trailing separator.
std::string_view parent_of(std::string_view path);

}  // namespace quorvant::core
