/*
 * Composes a readable name of the running Windows from values under one registry key. Reading
 * fills a plain struct and naming works from that struct alone, so the wording can be worked out
 * for any values without the registry. A value that is missing or of an unexpected type stays
 * absent, and its part of the name is left out.
 */
#include "tweaks/windows_version.h"

#include "core/text.h"
#include "platform/registry.h"
#include "tweaks/catalog_loader.h"
#include "tweaks/registry_root.h"

namespace quorvant::tweaks {
namespace {

constexpr std::string_view CURRENT_VERSION_KEY = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::optional<std::string> text_value(const platform::RegKey& key, std::string_view name) {
  auto value = key.value(name);
  if (!value || (value->type != platform::REG_TYPE_SZ && value->type != platform::REG_TYPE_EXPAND_SZ))
    return std::nullopt;
  std::string text = core::decode_utf16le_lossy(value->data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::optional<std::uint32_t> dword_value(const platform::RegKey& key, std::string_view name) {
  auto value = key.value(name);
  if (!value || value->type != platform::REG_TYPE_DWORD || value->data.size() != 4) return std::nullopt;
  std::uint32_t n = 0;
  // Runs from the last byte to the first because the data is little-endian: F4 01 00 00 gives 500.
  // The size test above keeps index 3 valid.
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
  auto key = parse_root_key("HKLM", CURRENT_VERSION_KEY);
  if (!key) return values;
  // Separates a key that could not be opened, named plain "Windows", from an opened key with
  // missing values.
  values.key_opened = true;
  values.current_build = text_value(*key, "CurrentBuild");
  values.edition_id = text_value(*key, "EditionID");
  values.display_version = text_value(*key, "DisplayVersion");
  values.ubr = dword_value(*key, "UBR");
  return values;
}

std::string windows_version_name(const WindowsVersionValues& values) {
  if (!values.key_opened) return "Windows";
  std::string build = values.current_build.value_or("");
  std::string display = values.display_version.value_or("");
  // The build number alone decides the name: 22000 gives Windows 11, 21999 still Windows 10.
  std::string name = parse_build_number(build) >= 22000 ? "Windows 11" : "Windows 10";
  // Trimming removes the space left at the end when there is no edition.
  name = core::trim_unicode(name + " " + shown_edition(values.edition_id.value_or("")));
  const std::string separator = " · ";
  if (!display.empty() && !build.empty()) return name + separator + display + " (" + build + ")";
  if (!display.empty()) return name + separator + display;
  // Without a display version the build stands unbracketed: build 22000 with edition
  // "Professional" gives "Windows 11 Pro · 22000".
  if (!build.empty()) return name + separator + build;
  return name;
}

std::string windows_version() { return windows_version_name(read_windows_version_values()); }

}  // namespace quorvant::tweaks
