// Registry root names as the catalog's checks write them, and opening keys by them.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "platform/registry.h"

namespace quorvant::tweaks {

// The root that "HKLM", "HKCU", "HKCR", "HKU" or "HKCC" names, matched exactly (so "hklm" and
// "HKEY_LOCAL_MACHINE" name none).
std::optional<platform::RegRoot> root_from_name(std::string_view name);

// Opens `path` under the named root for reading in the 64-bit view. An unknown root name gives
// invalid_name without touching the registry; callers that must tell a missing key from one they
// may not read use this form.
std::expected<platform::RegKey, platform::RegError> open_root_key(std::string_view root, std::string_view path);

// The same, with every failure (unknown root, missing key, access denied) as nothing.
std::optional<platform::RegKey> parse_root_key(std::string_view root, std::string_view path);

}  // namespace quorvant::tweaks
