// The rule by which the Windows stand-in acts on the machine's files: only on what lies inside its
// machine root.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvant::platform {

// The host path of `path` only when it names a place of the stand-in machine: an absolute drive
// path ("X:\...", also "\\?\X:\..." and "\??\X:\...", read as Windows reads it: ".." never above
// the drive's root, trailing dots and blanks of each name dropped, letter case ignored) that, with
// links followed, stays inside the machine root. Anything else (a host path, a relative,
// drive-relative or UNC path, a link leading out of the root) is refused with "путь вне машины: "
// and the path. Thread-safe.
std::expected<std::filesystem::path, std::string> machine_host_path(std::string_view path);

}  // namespace quorvant::platform
