/*
 * Turns a root name written as text into a registry root through a fixed table and opens keys
 * under it. parse_root_key goes through open_root_key, which goes through root_from_name, so all
 * three accept the same names.
 */
#include "tweaks/registry_root.h"

#include <array>
#include <utility>

namespace quorvant::tweaks {

using platform::RegRoot;

std::optional<RegRoot> root_from_name(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, RegRoot>, 5> ROOTS = {{
      {"HKLM", RegRoot::local_machine},
      {"HKCU", RegRoot::current_user},
      {"HKCR", RegRoot::classes_root},
      {"HKU", RegRoot::users},
      {"HKCC", RegRoot::current_config},
  }};
  for (const auto& [text, root] : ROOTS)
    if (text == name) return root;
  return std::nullopt;
}

std::expected<platform::RegKey, platform::RegError> open_root_key(std::string_view root, std::string_view path) {
  auto r = root_from_name(root);
  if (!r) return std::unexpected(platform::RegError::invalid_name);
  // The explicit 64-bit view keeps a 32-bit process from being redirected, for example from
  // HKLM\SOFTWARE to its WOW6432Node.
  return platform::reg_open(*r, path, platform::RegAccess::read, platform::RegView::bits64);
}

std::optional<platform::RegKey> parse_root_key(std::string_view root, std::string_view path) {
  auto key = open_root_key(root, path);
  if (!key) return std::nullopt;
  return std::move(*key);
}

}  // namespace quorvant::tweaks
