// What a shortcut (.lnk) starts, as the shell reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::platform {

// The target path of the shortcut file at `path`, as written in it (environment variables not
// expanded); nothing when it is no regular file of at most 64 KiB, is no shortcut or names no
// target. Reads the disk; thread-safe.
std::optional<std::string> shortcut_target(std::string_view path);

}  // namespace quorvant::platform
