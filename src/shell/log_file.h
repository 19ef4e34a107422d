// Append-only log files in the data directory that are rotated instead of growing without limit.
#pragma once

#include <string_view>

namespace quorvant::shell {

// Files larger than this before an append are moved aside first.
inline constexpr unsigned long long LOG_ROTATE_ABOVE = 1'048'576;

// Appends `line` (the caller ends it) with one write to the data-directory file `name`, first
// renaming a file above LOG_ROTATE_ABOVE bytes to `old_name` (replacing an older one). Never
// fails: every error is swallowed and the line is lost. Thread-safe; concurrent lines stay whole.
void append_log_line(std::string_view name, std::string_view old_name, std::string_view line);

}  // namespace quorvant::shell
