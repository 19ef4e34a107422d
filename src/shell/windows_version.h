// The running Windows as HKLM's SOFTWARE\Microsoft\Windows NT\CurrentVersion key describes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::shell {

// The key's values that describe the version; each is nothing when it is missing or of another
// type (texts: REG_SZ or REG_EXPAND_SZ; UBR: a four-byte REG_DWORD).
struct WindowsVersionValues {
  bool key_opened = false;
  std::optional<std::string> current_build;
  std::optional<std::string> edition_id;
  std::optional<std::string> display_version;
  std::optional<std::uint32_t> ubr;
};

// Reads the key in the 64-bit view; a key that cannot be opened gives key_opened false.
WindowsVersionValues read_windows_version_values();

// A CurrentBuild text as a number: an optional "+", then decimal digits only, at most 2^32-1;
// anything else is 0.
std::uint32_t parse_build_number(std::string_view text);

// The display name of `values`: "Windows 11" from build 22000 on, else "Windows 10"; the edition
// ("Core" shown as "Home", "Professional" as "Pro"); then " · " with the display version and
// "(build)", or whichever of the two exists. "Windows" when the key could not be opened.
std::string windows_version_name(const WindowsVersionValues& values);

// windows_version_name of the values read now. Never fails.
std::string windows_version();

}  // namespace quorvant::shell
