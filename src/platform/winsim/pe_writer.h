// Writes small Windows executables (PE32+) carrying a chosen version resource: the setup
// program stand-in, the default machine's program files and the test fixtures of the version reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvant::pe {

struct VersionResource {
  // StringFileInfo values in order, e.g. {"ProductName", "Quorvant"}, {"ProductVersion", "0.7.0"}.
  std::vector<std::pair<std::string, std::string>> strings;
  std::uint16_t language = 0x0409;
  std::uint16_t codepage = 0x04B0;
  bool with_translation = true;  // write \VarFileInfo\Translation
};

// The VS_VERSIONINFO tree of `resource`, as it is stored in an RT_VERSION resource.
std::string version_info_block(const VersionResource& resource);

// A PE32+ GUI executable whose entry point returns at once; with `version`, an .rsrc section
// holding one RT_VERSION resource.
std::string make_executable(const std::optional<VersionResource>& version);

}  // namespace quorvant::pe
