// The version resource of a Windows executable, read by our own bounds-checked PE reader so
// that a setup program is recognised the same way on every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::updater {

struct VersionInfo {
  std::string product_name;  // ProductName, or empty
  std::string version;       // ProductVersion, else FileVersion, or empty
};

// The strings of the file's VS_VERSIONINFO under its first translation (default 0409/04B0);
// nothing when the file cannot be read or has no readable version resource.
std::optional<VersionInfo> read_version_info(std::string_view path);

// The same for the bytes of an executable.
std::optional<VersionInfo> parse_version_info(std::string_view image);

}  // namespace quorvant::updater
