// The starter catalog as tests list it: its tweak ids read from the payload's sources (so that
// each tweak can be a test of its own), and the tweaks whose revert is not the mirror of their apply.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quorvant::tweaks::fixture {

// The ids of the shipped catalog and modules, sorted; with `format`, only the tweaks of that format.
inline std::vector<std::string> starter_ids(std::string_view format = {}) {
  namespace fs = std::filesystem;
  std::vector<std::string> ids;
  fs::path payload = QUORVANT_TWEAK_PAYLOAD_DIR;
  std::vector<fs::path> files = {payload / "tweaks" / "catalog.json"};
  for (const auto& module : fs::directory_iterator(payload / "modules")) files.push_back(module.path() / "module.json");
  for (const auto& file : files) {
    std::ifstream in(file);
    auto parsed = core::parse_json_strict(std::string(std::istreambuf_iterator<char>(in), {}), file.string());
    if (!parsed) continue;  // the tests that load the catalog report it
    for (const auto& tweak : (*parsed)["tweaks"])
      if (format.empty() || tweak.value("format", "") == format) ids.push_back(tweak["id"].get<std::string>());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A test name for a tweak id: letters and digits, the rest "_".
inline std::string id_test_name(const std::string& id) {
  std::string name = id;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Their revert brings back a Windows default under which the tweak counts as applied.
inline const std::map<std::string_view, std::string_view> REVERT_KEEPS_ON = {
    {"game-mode-on", "the Windows default is Game Mode on"},
};

// No revert on purpose, besides app removals: undoing them would lower security.
inline const std::set<std::string_view> NO_REVERT = {"smb1-off", "internet-explorer-remove"};

}  // namespace quorvant::tweaks::fixture
