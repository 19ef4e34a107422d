/*
 * Collects two lists of path keys from the environment and answers questions about a path by
 * comparing text against them. `known_` is matched upwards, so a listed folder and its ancestors
 * count but its contents don't; `trees_` is matched downwards, so a listed folder counts with
 * everything inside it. The constructor does all the environment reading, and later changes to the
 * variables have no effect on a built object. A variable that is unset or empty simply contributes
 * no entries.
 */
#include "programs/shared_places.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_names.h"

namespace quorvant::programs {
namespace {

constexpr std::string_view STANDARD_ROOTS[] = {"SystemDrive", "USERPROFILE", "APPDATA", "LOCALAPPDATA", "ProgramFiles",
                                               "ProgramFiles(x86)", "ProgramData", "PUBLIC", "ProgramW6432", "TEMP",
                                               "TMP"};
// The AppData entries keep the profile's own folders covered even when APPDATA or LOCALAPPDATA
// points somewhere else.
constexpr std::string_view PROFILE_FOLDERS[] = {
    "Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos", "Favorites", "Links", "Contacts", "Searches",
    "Saved Games", "3D Objects", "OneDrive", "NTUSER.DAT", "AppData", "AppData\\Local", "AppData\\Roaming",
    "AppData\\LocalLow", "AppData\\Local\\Temp", "AppData\\Local\\Programs", "AppData\\Local\\Packages"};
constexpr std::string_view START_MENU_PROGRAMS = "Microsoft\\Windows\\Start Menu\\Programs";
// In a Start menu's Programs folder: Windows' own folders, among which the programs' shortcuts lie.
constexpr std::string_view START_MENU_FOLDERS[] = {
    "Startup", "Accessibility", "Accessories", "Administrative Tools", "Maintenance", "System Tools",
    "Windows Accessories", "Windows Administrative Tools", "Windows Ease of Access", "Windows PowerShell",
    "Windows System", "Windows Tools"};
constexpr std::string_view PUBLIC_FOLDERS[] = {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"};
// Joined to the parent of USERPROFILE. The Users folder itself needs no entry, because it lies
// above these.
constexpr std::string_view USERS_FOLDERS[] = {"Default", "Default User", "All Users", "Public"};
// ProgramFiles follows the bitness of the process, so all three variables are read to reach both
// folders on 64-bit Windows. Two that name the same folder only repeat an entry.
constexpr std::string_view PROGRAM_FILES_VIEWS[] = {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"};
// Microsoft's folder in ProgramData, AppData\Roaming and AppData\Local, and the one in LocalLow.
constexpr std::string_view MICROSOFT[] = {"Microsoft"};
// LocalLow has no variable of its own, so this is joined to the parent of LOCALAPPDATA.
constexpr std::string_view LOCALLOW_MICROSOFT[] = {"LocalLow\\Microsoft"};
// Where programs keep what they share; what lies in it is theirs, the folder itself is no one's.
constexpr std::string_view PROGRAM_FILES_FOLDERS[] = {"Common Files"};
// Below each Program Files view, the folders Windows itself puts there, each with all it holds.
constexpr std::string_view PROGRAM_FILES_TREES[] = {
    "WindowsApps", "ModifiableWindowsApps", "Windows Defender", "Windows Defender Advanced Threat Protection",
    "Windows NT", "Windows Mail", "Windows Media Player", "Windows Multimedia Platform", "Windows Photo Viewer",
    "Windows Portable Devices", "Windows Security", "Windows Sidebar", "WindowsPowerShell", "Internet Explorer",
    "Microsoft", "Microsoft.NET", "Microsoft Update Health Tools", "MSBuild", "Reference Assemblies", "rempl",
    "Uninstall Information", "Common Files\\Microsoft Shared", "Common Files\\System", "Common Files\\Services"};
// Treats an empty variable as unset, so no name is ever joined to an empty base.
std::optional<std::string> env_value(std::string_view name) {
  auto value = platform::get_env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// For folders listed as they are. add_below takes the raw value from env_value instead, because it
// makes the key after joining.
std::optional<std::string> env_path(std::string_view name) {
  auto value = env_value(name);
  if (!value) return std::nullopt;
  return platform::file_name_key(*value);
}

// The added backslash limits matches to whole path components: c:\app is above c:\app\bin but not
// above c:\apple.
bool is_or_above(const std::string& p, const std::string& v) { return p == v || v.starts_with(p + "\\"); }
bool is_or_below(const std::string& p, const std::string& v) { return p == v || p.starts_with(v + "\\"); }

}  // namespace

SharedPlaces::SharedPlaces() {
  auto add_below = [](std::vector<std::string>& out, const std::optional<std::string>& base, const auto& names) {
    if (!base) return;
    for (std::string_view n : names) out.push_back(platform::file_name_key(core::join_relative_path(*base, n)));
  };
  for (std::string_view name : STANDARD_ROOTS)
    if (auto v = env_path(name)) known_.push_back(*v);
  // The Windows folder goes into both lists: here it covers itself and what lies above it, in
  // `trees_` its contents.
  if (auto v = env_path("SystemRoot")) known_.push_back(*v);
  if (std::string documents = platform::documents_dir(); !documents.empty())
    known_.push_back(platform::file_name_key(documents));
  auto profile = env_value("USERPROFILE");
  add_below(known_, profile, PROFILE_FOLDERS);
  add_below(known_, env_value("PUBLIC"), PUBLIC_FOLDERS);
  // A profile path without a parent adds nothing here.
  if (profile && !core::parent_of(*profile).empty())
    add_below(known_, std::string(core::parent_of(*profile)), USERS_FOLDERS);
  for (const std::string& programs : start_menu_program_folders()) add_below(known_, programs, START_MENU_FOLDERS);
  // Only Common Files itself is listed here, while a few of its subfolders are in `trees_`;
  // another vendor's folder inside it therefore matches neither list.
  for (std::string_view name : PROGRAM_FILES_VIEWS) add_below(known_, env_value(name), PROGRAM_FILES_FOLDERS);

  if (auto v = env_path("SystemRoot")) trees_.push_back(*v);
  for (std::string_view name : {"ProgramData", "APPDATA", "LOCALAPPDATA"})
    add_below(trees_, env_value(name), MICROSOFT);
  // C:\Users\A\AppData\Local has the parent C:\Users\A\AppData, which gives
  // C:\Users\A\AppData\LocalLow\Microsoft.
  if (auto local = env_value("LOCALAPPDATA"); local && !core::parent_of(*local).empty())
    add_below(trees_, std::string(core::parent_of(*local)), LOCALLOW_MICROSOFT);
  for (std::string_view name : PROGRAM_FILES_VIEWS) add_below(trees_, env_value(name), PROGRAM_FILES_TREES);
}

bool SharedPlaces::is_known_folder(const std::string& p) const {
  // Needed for drives that hold none of the listed folders; "d:" would match nothing below.
  if (p.size() <= 2 && p.ends_with(':')) return true;  // a drive root
  // With C:\Users\A\Documents listed, C:\Users counts as known but C:\Users\A\Documents\App does
  // not.
  return std::any_of(known_.begin(), known_.end(), [&](const std::string& v) { return is_or_above(p, v); });
}

bool SharedPlaces::in_system_tree(const std::string& p) const {
  return std::any_of(trees_.begin(), trees_.end(), [&](const std::string& tree) { return is_or_below(p, tree); });
}

// Returns joined paths, not file name keys, so a caller must convert them before asking
// SharedPlaces about them.
std::vector<std::string> start_menu_program_folders() {
  std::vector<std::string> out;
  for (std::string_view name : {"ProgramData", "APPDATA"})
    if (auto v = env_value(name)) out.push_back(core::join_relative_path(*v, START_MENU_PROGRAMS));
  return out;
}

}  // namespace quorvant::programs
