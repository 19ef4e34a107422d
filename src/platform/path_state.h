// Whether a path names something, telling "not found" from a failure to look.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::platform {

// Whether `path` names something (a link counts itself): false only when it is not found; any
// other failure to read its metadata (access denied) is the system's text. Thread-safe.
std::expected<bool, std::string> path_present(std::string_view path);

}  // namespace quorvant::platform
