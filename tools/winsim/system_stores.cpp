/*
 * Stands in for the machine's app packages, Start menu entries, optional features and
 * capabilities, each kept as a JSON document with a built-in default. Readers load a document and
 * convert it leniently, passing over entries they cannot use. Writers go through update_store,
 * which makes the folder and lets a callback edit the document in place. Packages and Start
 * entries are arrays of records; features and capabilities are objects that map a name to a state
 * text, and share one reader and one writer.
 */
#include "system_stores.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "core/json.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/name_fold.h"
#include "platform/winsim/machine_document.h"
#include "tool.h"

namespace winsim {
namespace {

using quorvant::Json;
namespace platform = quorvant::platform;

constexpr std::string_view MICROSOFT = "CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US";
constexpr std::string_view MICROSOFT_WINDOWS =
    "CN=Microsoft Windows, O=Microsoft Corporation, L=Redmond, S=Washington, C=US";

// Builds the record and derives both long names from its parts. Microsoft.Paint with version
// 11.2405.1.0 gets the full name Microsoft.Paint_11.2405.1.0_x64__8wekyb3d8bbwe and the family
// name Microsoft.Paint_8wekyb3d8bbwe. The keys must match those that package_of reads.
Json package(std::string_view name, std::string_view version, std::string_view publisher, std::string_view hash,
             std::string_view signature = "Store", bool non_removable = false) {
  std::string full = std::string(name) + "_" + std::string(version) + "_x64__" + std::string(hash);
  return {{"Name", name},
          {"PackageFullName", full},
          {"PackageFamilyName", std::string(name) + "_" + std::string(hash)},
          {"Publisher", publisher},
          {"Version", version},
          {"IsFramework", false},
          {"NonRemovable", non_removable},
          {"SignatureKind", signature},
          {"PackageType", "Main"}};
}

// The current user's packages on a fresh machine: the inbox apps, a framework, and a few apps
// from other publishers (one signed with a publisher id rather than a name).
Json default_packages() {
  constexpr std::string_view MS = "8wekyb3d8bbwe";
  Json store = Json::array();
  for (const char* name :
       {"Microsoft.549981C3F5F10", "Microsoft.BingNews", "Microsoft.BingWeather", "Microsoft.Copilot",
        "Microsoft.GamingApp", "Microsoft.GetHelp", "Microsoft.Getstarted", "Microsoft.MicrosoftEdge.Stable",
        "Microsoft.MicrosoftSolitaireCollection", "Microsoft.MicrosoftStickyNotes", "Microsoft.Paint",
        "Microsoft.People", "Microsoft.ScreenSketch", "Microsoft.Windows.Photos", "Microsoft.WindowsAlarms",
        "Microsoft.WindowsCalculator", "Microsoft.WindowsFeedbackHub", "Microsoft.WindowsMaps",
        "Microsoft.WindowsNotepad", "Microsoft.WindowsTerminal", "Microsoft.XboxGamingOverlay", "Microsoft.YourPhone",
        "Microsoft.ZuneMusic"})
    store.push_back(package(name, "11.2405.1.0", MICROSOFT, MS));
  store.push_back(package("Microsoft.WindowsStore", "22405.1401.5.0", MICROSOFT, MS, "Store", true));
  store.push_back(package("MicrosoftWindows.Client.WebExperience", "524.12200.0.0", MICROSOFT_WINDOWS, "cw5n1h2txyewy",
                          "System", true));
  // package() always writes a main package, so the two fields that make this one a framework are
  // replaced afterwards.
  Json framework = package("Microsoft.VCLibs.140.00", "14.0.33519.0", MICROSOFT, MS);
  framework["IsFramework"] = true;
  framework["PackageType"] = "Framework";
  store.push_back(framework);
  store.push_back(package("Clipchamp.Clipchamp", "3.1.11020.0", "CN=33F0F141-36F3-4EC2-A77D-51B53D0BA0E4", "yxz26nhyzhsrt"));
  store.push_back(package("MSTeams", "24152.405.2925.6762", MICROSOFT, MS));
  store.push_back(package("Contoso.PhotoEditorPro", "2.4.0.0", "CN=Contoso Ltd., O=Contoso Ltd., C=US", "r7kq5tz3m1x8a"));
  return store;
}

// The Start menu names of the fresh machine's apps, as a Russian Windows shows them.
Json default_start_apps() {
  // Most AppIDs are a package's family name, an exclamation mark and an id within the package, so
  // the part before the mark has to agree with what package() builds. Explorer has no package and
  // uses a plain id.
  return {{{"AppID", "Microsoft.WindowsCalculator_8wekyb3d8bbwe!App"}, {"Name", "Калькулятор"}},
          {{"AppID", "Microsoft.WindowsAlarms_8wekyb3d8bbwe!App"}, {"Name", "Часы"}},
          {{"AppID", "Microsoft.549981C3F5F10_8wekyb3d8bbwe!App"}, {"Name", "Cortana"}},
          {{"AppID", "Microsoft.ScreenSketch_8wekyb3d8bbwe!App"}, {"Name", "Ножницы"}},
          {{"AppID", "Microsoft.WindowsNotepad_8wekyb3d8bbwe!App"}, {"Name", "Блокнот"}},
          {{"AppID", "Microsoft.Paint_8wekyb3d8bbwe!App"}, {"Name", "Paint"}},
          {{"AppID", "Microsoft.WindowsTerminal_8wekyb3d8bbwe!App"}, {"Name", "Терминал"}},
          {{"AppID", "Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic"}, {"Name", "Медиаплеер"}},
          {{"AppID", "Clipchamp.Clipchamp_yxz26nhyzhsrt!App"}, {"Name", "Microsoft Clipchamp"}},
          {{"AppID", "MSTeams_8wekyb3d8bbwe!MSTeams"}, {"Name", "Microsoft Teams"}},
          {{"AppID", "Microsoft.Windows.Explorer"}, {"Name", "Проводник"}}};
}

// Windows 11 ships with SMB1, the Linux subsystem, the virtual machine platform and the sandbox
// switched off.
Json default_features() {
  // A list of pairs that each start with a string becomes a JSON object, not an array; state_pairs
  // and set_state depend on that shape.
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
constexpr std::string_view START_APPS = "system/startapps.json";

// Creates the system folder first, because the store names are paths below it. The callback may
// change the document freely; the error of the update itself is passed on to the caller.
std::expected<void, std::string> update_store(std::string_view name, Json (*initial)(),
                                              const std::function<void(Json&)>& change) {
  (void)platform::create_directories((platform::machine_root() / "system").string());
  return platform::update_machine_document(name, initial, change);
}

// An entry whose state is not a string is left out, and a document that is not an object gives an
// empty list.
std::vector<std::pair<std::string, std::string>> state_pairs(const Json& store) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!store.is_object()) return out;
  for (auto it = store.begin(); it != store.end(); ++it)
    if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
  return out;
}

// Changes the state of a name that is already listed and never adds one. True needs both a match
// and a successful write, so false can mean an unknown name as well as a failed update.
bool set_state(std::string_view store, Json (*initial)(), std::string_view name, std::string_view state) {
  bool found = false;
  auto written = update_store(store, initial, [&](Json& doc) {
    // A document of the wrong shape is replaced by the defaults before the search, so the change
    // lands on a usable store.
    if (!doc.is_object()) doc = initial();
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      // Case is ignored for ASCII letters and the stored spelling stays: "netfx3" changes the
      // entry NetFx3. The search stops at the first match.
      if (quorvant::core::iequals_ascii(it.key(), name)) {
        it.value() = state;
        found = true;
        return;
      }
    }
  });
  return found && written;
}

// A missing field and one of another type both read as empty text, so a damaged record does not
// throw halfway through a list.
std::string text_of(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return "";
  return it->is_string() ? it->get<std::string>() : "";
}

// Only a real JSON true counts; the string "true" or the number 1 reads as false.
bool flag_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

std::optional<AppPackage> package_of(const Json& record) {
  if (record.is_string()) {
    Json full = package(record.get<std::string>(), "1.0.0.0", MICROSOFT, "8wekyb3d8bbwe");
    return package_of(full);
  }
  if (!record.is_object()) return std::nullopt;
  // The values are matched to the fields of AppPackage by position. Reordering that struct without
  // this list would put texts into the wrong fields, and the compiler would accept it where the
  // types agree.
  AppPackage p{text_of(record, "Name"), text_of(record, "PackageFullName"), text_of(record, "PackageFamilyName"),
               text_of(record, "Publisher"), text_of(record, "Version"), flag_of(record, "IsFramework"),
               flag_of(record, "NonRemovable"), text_of(record, "SignatureKind"), text_of(record, "PackageType")};
  if (p.package_type.empty()) p.package_type = "Main";
  return p;
}

// Removes the packages that `remove` picks; the store is written whole.
std::expected<void, std::string> remove_packages_where(const std::function<bool(const AppPackage&)>& remove) {
  return update_store(PACKAGES, default_packages, [&](Json& doc) {
    // Falls back to the fresh machine's list, so a removal works on the same packages that a fresh
    // store would show.
    if (!doc.is_array()) doc = default_packages();
    Json kept = Json::array();
    for (const Json& record : doc) {
      auto p = package_of(record);
      // Pushes the stored record, not the parsed package, so shorthand strings and extra fields
      // survive the rewrite. Records that cannot be read are kept too, since `remove` has no
      // package to judge.
      if (!p || !remove(*p)) kept.push_back(record);
    }
    // Replaces the array only after the loop, which is still walking over the old one until then.
    doc = std::move(kept);
  });
}

}  // namespace

// Returns the packages in stored order, including frameworks and packages marked as not removable;
// filtering is left to the caller.
std::vector<AppPackage> app_packages() {
  std::vector<AppPackage> out;
  Json store = platform::read_machine_document(PACKAGES, default_packages);
  if (!store.is_array()) return out;
  for (const Json& record : store) {
    if (auto p = package_of(record)) out.push_back(std::move(*p));
  }
  return out;
}

// An entry without an AppID or Name is still returned, with empty text in that field; only items
// that are not objects are dropped.
std::vector<StartApp> start_apps() {
  std::vector<StartApp> out;
  Json store = platform::read_machine_document(START_APPS, default_start_apps);
  if (!store.is_array()) return out;
  for (const Json& app : store)
    if (app.is_object()) out.push_back({text_of(app, "AppID"), text_of(app, "Name")});
  return out;
}

std::vector<std::string> app_package_names() {
  std::vector<std::string> names;
  for (const AppPackage& p : app_packages()) names.push_back(p.name);
  std::sort(names.begin(), names.end());
  // unique removes equal neighbours only, so the sort has to come first. Duplicates arise when
  // several records share a name, for example in two versions.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Matches the pattern against the short Name, not the full name. The result has one name per
// removed record, so a name can repeat, and it is empty when nothing matched. If the store cannot
// be written the collected names are discarded and the error is returned.
std::expected<std::vector<std::string>, std::string> remove_app_packages(std::string_view pattern) {
  std::vector<std::string> removed;
  auto written = remove_packages_where([&](const AppPackage& p) {
    if (!matches_wildcard(pattern, p.name)) return false;
    removed.push_back(p.name);
    return true;
  });
  if (!written) return std::unexpected(written.error());
  return removed;
}

// Looks for the full name, version included, so other versions of the same app stay. An unknown
// name is not an error: the result is then false, and an error means that the store could not be
// updated.
std::expected<bool, std::string> remove_app_package(std::string_view full_name) {
  bool found = false;
  auto written = remove_packages_where([&](const AppPackage& p) {
    bool same = quorvant::platform::same_name(p.full_name, full_name);
    // Keeps an earlier hit, because the callback also runs for the records that follow it.
    found = found || same;
    return same;
  });
  if (!written) return std::unexpected(written.error());
  return found;
}

// The document name and its defaults have to be the same pair here and in
// set_optional_feature_state; otherwise a missing file would be read as one list and written as
// another.
std::vector<std::pair<std::string, std::string>> optional_feature_states() {
  return state_pairs(platform::read_machine_document(FEATURES, default_features));
}

std::vector<std::pair<std::string, std::string>> capability_states() {
  return state_pairs(platform::read_machine_document(CAPABILITIES, default_capabilities));
}

// The state text is stored as given, without a check against the words used in the defaults.
bool set_optional_feature_state(std::string_view name, std::string_view state) {
  return set_state(FEATURES, default_features, name, state);
}

bool set_capability_state(std::string_view name, std::string_view state) {
  return set_state(CAPABILITIES, default_capabilities, name, state);
}

}  // namespace winsim
