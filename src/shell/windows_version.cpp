/*
 * Reads a few version values from the registry and composes a display name from them. Reading and
 * naming are separate steps that windows_version joins, so the naming works on any set of values
 * without a registry. A missing value is not a failure; it only makes the name shorter or less
 * exact.
 */
#include "shell/windows_version.h"

#include <limits>

#include "core/text.h"
#include "platform/registry.h"

namespace quorvant::shell {
namespace {

constexpr std::string_view CURRENT_VERSION_KEY = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::optional<std::uint32_t> dword_value(const platform::RegKey& key, std::string_view name) {
  auto value = key.value(name);
  if (!value || value->type != platform::REG_TYPE_DWORD || value->data.size() != 4) return std::nullopt;
  std::uint32_t n = 0;
  // A REG_DWORD is stored little-endian, so the bytes are taken from last to first: 5D 10 00 00
  // becomes 0x105D, which is 4189.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value->data[static_cast<size_t>(i)]);
  return n;
}

std::string shown_edition(const std::string& edition) {
  if (edition == "Core") return "Home";
  if (edition == "Professional") return "Pro";
  return edition;
}

}  // namespace

WindowsVersionValues read_windows_version_values() {
  WindowsVersionValues values;
  auto key = platform::reg_open(platform::RegRoot::local_machine, CURRENT_VERSION_KEY, platform::RegAccess::read,
                                platform::RegView::bits64);
  if (!key) return values;
  values.key_opened = true;
  values.current_build = key->text("CurrentBuild");
  values.edition_id = key->text("EditionID");
  values.display_version = key->text("DisplayVersion");
  values.ubr = dword_value(*key, "UBR");
  return values;
}

std::uint32_t parse_build_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so the 64-bit value is at most 2^32-1 before each multiplication
    // and cannot wrap. 4294967295 passes; 4294967296 gives 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::string windows_version_name(const WindowsVersionValues& values) {
  if (!values.key_opened) return "Windows";
  std::string build = values.current_build.value_or("");
  std::string display = values.display_version.value_or("");
  // The build decides because both systems report major version 10. A missing or malformed build
  // parses as 0 and therefore gives "Windows 10".
  std::string name = parse_build_number(build) >= 22000 ? "Windows 11" : "Windows 10";
  // Trimming removes the space left behind when there is no edition. Build 22631 with
  // "Professional" and "23H2" ends as "Windows 11 Pro · 23H2 (22631)".
  name = core::trim_unicode(name + " " + shown_edition(values.edition_id.value_or("")));
  const std::string separator = " · ";
  if (!display.empty() && !build.empty()) return name + separator + display + " (" + build + ")";
  if (!display.empty()) return name + separator + display;
  if (!build.empty()) return name + separator + build;
  return name;
}

std::string windows_version() { return windows_version_name(read_windows_version_values()); }

}  // namespace quorvant::shell
