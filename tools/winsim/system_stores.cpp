#include "system_stores.h"

#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/winsim/machine_document.h"
#include "tool.h"

namespace winsim {
namespace {

using quorvant::Json;
namespace platform = quorvant::platform;

// The current user's packages on a fresh machine.
Json default_packages() {
  return {"Clipchamp.Clipchamp",
          "Microsoft.549981C3F5F10",
          "Microsoft.BingNews",
          "Microsoft.BingWeather",
          "Microsoft.Copilot",
          "Microsoft.GamingApp",
          "Microsoft.GetHelp",
          "Microsoft.Getstarted",
          "Microsoft.MicrosoftEdge.Stable",
          "Microsoft.MicrosoftSolitaireCollection",
          "Microsoft.MicrosoftStickyNotes",
          "Microsoft.Paint",
          "Microsoft.People",
          "Microsoft.ScreenSketch",
          "Microsoft.Windows.Photos",
          "Microsoft.WindowsAlarms",
          "Microsoft.WindowsCalculator",
          "Microsoft.WindowsFeedbackHub",
          "Microsoft.WindowsMaps",
          "Microsoft.WindowsNotepad",
          "Microsoft.WindowsStore",
          "Microsoft.WindowsTerminal",
          "Microsoft.XboxGamingOverlay",
          "Microsoft.YourPhone",
          "Microsoft.ZuneMusic",
          "MicrosoftWindows.Client.WebExperience",
          "MSTeams"};
}

// Windows 11 ships with SMB1, the Linux subsystem, the virtual machine platform and the sandbox
// switched off.
Json default_features() {
  return {{"SMB1Protocol", "Disabled"},
          {"SMB1Protocol-Client", "Disabled"},
          {"SMB1Protocol-Server", "Disabled"},
          {"MicrosoftWindowsPowerShellV2Root", "Enabled"},
          {"MicrosoftWindowsPowerShellV2", "Enabled"},
          {"Printing-PrintToPDFServices-Features", "Enabled"},
          {"Printing-XPSServices-Features", "Enabled"},
          {"WorkFolders-Client", "Enabled"},
          {"Microsoft-Hyper-V-All", "Disabled"},
          {"Microsoft-Windows-Subsystem-Linux", "Disabled"},
          {"VirtualMachinePlatform", "Disabled"},
          {"Containers-DisposableClientVM", "Disabled"},
          {"NetFx3", "Disabled"}};
}

// Internet Explorer is no longer part of Windows 11: its capability is listed but not present.
Json default_capabilities() {
  return {{"App.StepsRecorder~~~~0.0.1.0", "Installed"},
          {"Browser.InternetExplorer~~~~0.0.11.0", "NotPresent"},
          {"MathRecognizer~~~~0.0.1.0", "Installed"},
          {"Media.WindowsMediaPlayer~~~~0.0.12.0", "Installed"},
          {"Microsoft.Windows.WordPad~~~~0.0.1.0", "Installed"},
          {"Hello.Face.20134~~~~0.0.1.0", "NotPresent"}};
}

// Each store is a machine document under <machine>/system; a missing or broken one reads as
// the fresh machine's.
constexpr std::string_view PACKAGES = "system/appx.json";
constexpr std::string_view FEATURES = "system/features.json";
constexpr std::string_view CAPABILITIES = "system/capabilities.json";

std::expected<void, std::string> update_store(std::string_view name, Json (*initial)(),
                                              const std::function<void(Json&)>& change) {
  (void)platform::create_directories((platform::machine_root() / "system").string());
  return platform::update_machine_document(name, initial, change);
}

std::vector<std::pair<std::string, std::string>> state_pairs(const Json& store) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!store.is_object()) return out;
  for (auto it = store.begin(); it != store.end(); ++it)
    if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
  return out;
}

bool set_state(std::string_view store, Json (*initial)(), std::string_view name, std::string_view state) {
  bool found = false;
  auto written = update_store(store, initial, [&](Json& doc) {
    if (!doc.is_object()) doc = initial();
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (quorvant::core::iequals_ascii(it.key(), name)) {
        it.value() = state;
        found = true;
        return;
      }
    }
  });
  return found && written;
}

}  // namespace

std::vector<std::string> app_package_names() {
  std::vector<std::string> names;
  Json store = platform::read_machine_document(PACKAGES, default_packages);
  if (store.is_array())
    for (const Json& n : store)
      if (n.is_string()) names.push_back(n.get<std::string>());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::expected<std::vector<std::string>, std::string> remove_app_packages(std::string_view pattern) {
  std::vector<std::string> removed;
  auto written = update_store(PACKAGES, default_packages, [&](Json& doc) {
    if (!doc.is_array()) doc = default_packages();
    Json kept = Json::array();
    for (const Json& n : doc) {
      if (n.is_string() && matches_wildcard(pattern, n.get<std::string>()))
        removed.push_back(n.get<std::string>());
      else
        kept.push_back(n);
    }
    doc = std::move(kept);
  });
  if (!written) return std::unexpected(written.error());
  return removed;
}

std::vector<std::pair<std::string, std::string>> optional_feature_states() {
  return state_pairs(platform::read_machine_document(FEATURES, default_features));
}

std::vector<std::pair<std::string, std::string>> capability_states() {
  return state_pairs(platform::read_machine_document(CAPABILITIES, default_capabilities));
}

bool set_optional_feature_state(std::string_view name, std::string_view state) {
  return set_state(FEATURES, default_features, name, state);
}

bool set_capability_state(std::string_view name, std::string_view state) {
  return set_state(CAPABILITIES, default_capabilities, name, state);
}

}  // namespace winsim
