// The starter catalog as tests list it: its tweak ids read from the payload's sources (so that
// each tweak can be a test of its own), and the tweaks whose revert is not the mirror of their apply.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvant::tweaks::fixture {

// The id and format of every tweak of the shipped catalog and modules. Every process of the test
// program lists them while it registers its tests, so they are read once, keeping only those two keys.
struct StarterTweak {
  std::string id;
  std::string format;
};

inline const std::vector<StarterTweak>& starter_tweaks() {
  static const std::vector<StarterTweak> tweaks = [] {
    namespace fs = std::filesystem;
    fs::path payload = QUORVANT_TWEAK_PAYLOAD_DIR;
    std::vector<fs::path> files = {payload / "tweaks" / "catalog.json"};
    for (const auto& module : fs::directory_iterator(payload / "modules")) files.push_back(module.path() / "module.json");
    auto keep = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      if (event != nlohmann::json::parse_event_t::key) return true;
      const auto& key = parsed.get_ref<const std::string&>();
      return depth == 1 ? key == "tweaks" : depth != 3 || key == "id" || key == "format";
    };
    std::vector<StarterTweak> found;
    for (const auto& file : files) {
      std::ifstream in(file);
      auto document = nlohmann::json::parse(in, keep, /*allow_exceptions=*/false);
      if (document.is_discarded()) continue;  // the tests that load the catalog report it
      for (const auto& tweak : document.value("tweaks", nlohmann::json::array()))
        found.push_back({tweak.value("id", ""), tweak.value("format", "")});
    }
    return found;
  }();
  return tweaks;
}

// The ids of the shipped catalog and modules, sorted; with `format`, only the tweaks of that format.
inline std::vector<std::string> starter_ids(std::string_view format = {}) {
  std::vector<std::string> ids;
  for (const auto& tweak : starter_tweaks())
    if (format.empty() || tweak.format == format) ids.push_back(tweak.id);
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
