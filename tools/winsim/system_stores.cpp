#include "system_stores.h"

#include <algorithm>

#include "core/json.h"
#include "platform/fs.h"
#include "platform/machine.h"

namespace winsim {
namespace {

using quorvant::Json;

// <machine>/system/<name>, created with `fallback` when missing; a broken file reads as `fallback`.
Json read_store(const std::string& name, const Json& fallback) {
  std::string path = (quorvant::platform::machine_root() / "system" / name).string();
  auto text = quorvant::platform::read_file(path);
  if (!text) {
    (void)quorvant::platform::create_directories((quorvant::platform::machine_root() / "system").string());
    (void)quorvant::platform::write_file_atomic(path, quorvant::core::to_pretty(fallback) + "\n");
    return fallback;
  }
  auto parsed = quorvant::core::parse_json_strict(*text, path);
  return parsed ? *parsed : fallback;
}

std::vector<std::pair<std::string, std::string>> state_pairs(const Json& store) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!store.is_object()) return out;
  for (auto it = store.begin(); it != store.end(); ++it)
    if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
  return out;
}

}  // namespace

std::vector<std::string> app_package_names() {
  static const Json defaults = {"Microsoft.BingNews", "Microsoft.BingWeather", "Microsoft.GetHelp",
                                "Microsoft.Getstarted", "Microsoft.MicrosoftSolitaireCollection",
                                "Microsoft.People", "Microsoft.WindowsFeedbackHub", "Microsoft.WindowsStore",
                                "Microsoft.XboxGamingOverlay", "Microsoft.YourPhone", "Microsoft.ZuneMusic",
                                "Clipchamp.Clipchamp"};
  std::vector<std::string> names;
  Json store = read_store("appx.json", defaults);
  if (store.is_array())
    for (const Json& n : store)
      if (n.is_string()) names.push_back(n.get<std::string>());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::pair<std::string, std::string>> optional_feature_states() {
  static const Json defaults = {{"SMB1Protocol", "Disabled"},
                                {"MicrosoftWindowsPowerShellV2Root", "Enabled"},
                                {"MicrosoftWindowsPowerShellV2", "Enabled"},
                                {"Printing-XPSServices-Features", "Enabled"},
                                {"WorkFolders-Client", "Enabled"},
                                {"Microsoft-Hyper-V-All", "Disabled"},
                                {"VirtualMachinePlatform", "Disabled"},
                                {"NetFx3", "Disabled"}};
  return state_pairs(read_store("features.json", defaults));
}

std::vector<std::pair<std::string, std::string>> capability_states() {
  static const Json defaults = {{"App.StepsRecorder~~~~0.0.1.0", "Installed"},
                                {"Browser.InternetExplorer~~~~0.0.11.0", "NotPresent"},
                                {"MathRecognizer~~~~0.0.1.0", "Installed"},
                                {"Media.WindowsMediaPlayer~~~~0.0.12.0", "Installed"},
                                {"Microsoft.Windows.WordPad~~~~0.0.1.0", "Installed"},
                                {"Hello.Face.20134~~~~0.0.1.0", "NotPresent"}};
  return state_pairs(read_store("capabilities.json", defaults));
}

}  // namespace winsim
