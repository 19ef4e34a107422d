// File times.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace quorvant::platform {

// The last modification time of what `path` names (either kind of path text, as in fs.h). The
// error is the system's text. Thread-safe.
std::expected<std::chrono::system_clock::time_point, std::string> modified_time(std::string_view path);

}  // namespace quorvant::platform
