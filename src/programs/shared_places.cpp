#include "programs/shared_places.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/machine_paths.h"
#include "platform/path_forms.h"
#include "programs/program_list.h"
#include "programs/uninstall.h"

namespace quorvant::programs {
namespace {

constexpr std::string_view STANDARD_ROOTS[] = {"SystemDrive", "USERPROFILE", "APPDATA", "LOCALAPPDATA", "ProgramFiles",
                                               "ProgramFiles(x86)", "ProgramData", "PUBLIC", "ProgramW6432"};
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
constexpr std::string_view USERS_FOLDERS[] = {"Default", "Default User", "All Users", "Public"};
constexpr std::string_view PROGRAM_FILES_VIEWS[] = {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"};
// Where programs keep what they share; what lies in it is theirs, the folder itself is no one's.
constexpr std::string_view PROGRAM_FILES_FOLDERS[] = {"Common Files"};
// Below each Program Files view, Windows' and Microsoft's own folders, each with all it holds.
constexpr std::string_view PROGRAM_FILES_TREES[] = {
    "WindowsApps", "ModifiableWindowsApps", "Windows Defender", "Windows Defender Advanced Threat Protection",
    "Windows NT", "Windows Mail", "Windows Media Player", "Windows Multimedia Platform", "Windows Photo Viewer",
    "Windows Portable Devices", "Windows Security", "Windows Sidebar", "Internet Explorer", "Microsoft",
    "Common Files\\Microsoft Shared", "Common Files\\System", "Common Files\\Services"};
// Programs that Windows itself runs; a program that names one of them as its own is mistaken.
constexpr std::string_view WINDOWS_PROGRAMS[] = {
    "svchost.exe", "explorer.exe", "rundll32.exe", "dllhost.exe", "conhost.exe", "cmd.exe", "powershell.exe",
    "msiexec.exe", "regsvr32.exe", "taskhostw.exe", "services.exe", "lsass.exe", "winlogon.exe", "csrss.exe",
    "smss.exe", "wininit.exe", "notepad.exe", "mmc.exe", "wscript.exe", "cscript.exe", "sihost.exe", "ctfmon.exe",
    "spoolsv.exe", "wmiprvse.exe", "searchindexer.exe", "runtimebroker.exe", "backgroundtaskhost.exe", "dwm.exe",
    "userinit.exe", "consent.exe", "werfault.exe", "wermgr.exe", "mshta.exe", "taskmgr.exe", "regedit.exe",
    "control.exe", "schtasks.exe", "reg.exe", "sc.exe", "net.exe", "netsh.exe", "tasklist.exe", "taskkill.exe",
    "shutdown.exe", "defrag.exe", "securityhealthsystray.exe", "securityhealthservice.exe", "msmpeng.exe",
    "mpcmdrun.exe", "smartscreen.exe", "applicationframehost.exe", "shellexperiencehost.exe",
    "startmenuexperiencehost.exe", "searchhost.exe", "textinputhost.exe", "systemsettings.exe", "audiodg.exe",
    "fontdrvhost.exe", "trustedinstaller.exe", "tiworker.exe", "wuauclt.exe", "usoclient.exe", "vssadmin.exe",
    "wmic.exe", "bcdedit.exe", "diskpart.exe", "mspaint.exe", "calc.exe", "write.exe", "wordpad.exe", "hh.exe"};

std::optional<std::string> env_value(std::string_view name) {
  auto value = platform::get_env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> env_path(std::string_view name) {
  auto value = env_value(name);
  if (!value) return std::nullopt;
  return platform::file_name_key(*value);
}

bool is_or_above(const std::string& p, const std::string& v) { return p == v || v.starts_with(p + "\\"); }
bool is_or_below(const std::string& p, const std::string& v) { return p == v || p.starts_with(v + "\\"); }

std::vector<std::string> known_folders() {
  std::vector<std::string> out;
  for (std::string_view name : STANDARD_ROOTS)
    if (auto v = env_path(name)) out.push_back(*v);
  if (auto v = env_path("SystemRoot")) out.push_back(*v);
  auto add_below = [&](const std::optional<std::string>& base, const auto& names) {
    if (!base) return;
    for (std::string_view n : names) out.push_back(platform::file_name_key(core::join_relative_path(*base, n)));
  };
  auto profile = env_value("USERPROFILE");
  add_below(profile, PROFILE_FOLDERS);
  add_below(env_value("PUBLIC"), PUBLIC_FOLDERS);
  if (profile && !core::parent_of(*profile).empty()) add_below(std::string(core::parent_of(*profile)), USERS_FOLDERS);
  for (const std::string& programs : start_menu_program_folders()) add_below(programs, START_MENU_FOLDERS);
  for (std::string_view name : PROGRAM_FILES_VIEWS) add_below(env_value(name), PROGRAM_FILES_FOLDERS);
  return out;
}

// The folders that are Windows' or Microsoft's as a whole, everything below them included.
std::vector<std::string> system_trees() {
  std::vector<std::string> out;
  if (auto v = env_path("SystemRoot")) out.push_back(*v);
  auto add_below = [&](const std::string& base, std::string_view name) {
    out.push_back(platform::file_name_key(core::join_relative_path(base, name)));
  };
  auto local = env_value("LOCALAPPDATA");
  for (std::string_view name : {"ProgramData", "APPDATA", "LOCALAPPDATA"})
    if (auto v = env_value(name)) add_below(*v, "Microsoft");
  if (local && !core::parent_of(*local).empty()) add_below(std::string(core::parent_of(*local)), "LocalLow\\Microsoft");
  for (std::string_view name : PROGRAM_FILES_VIEWS)
    if (auto v = env_value(name))
      for (std::string_view tree : PROGRAM_FILES_TREES) add_below(*v, tree);
  return out;
}

std::string unquoted(std::string_view text) {
  std::string t = core::trim_unicode(text);
  while (!t.empty() && t.front() == '"') t.erase(0, 1);
  while (!t.empty() && t.back() == '"') t.pop_back();
  return core::trim_unicode(t);
}

}  // namespace

std::vector<std::string> start_menu_program_folders() {
  std::vector<std::string> out;
  for (std::string_view name : {"ProgramData", "APPDATA"})
    if (auto v = env_value(name)) out.push_back(core::join_relative_path(*v, START_MENU_PROGRAMS));
  return out;
}

bool in_system_tree(const std::string& p) {
  for (const std::string& tree : system_trees())
    if (is_or_below(p, tree)) return true;
  return false;
}

bool is_known_folder(const std::string& p) {
  if (p.size() <= 2 && p.ends_with(':')) return true;  // a drive root
  for (const std::string& v : known_folders())
    if (is_or_above(p, v)) return true;
  return false;
}

bool location_is_shared(std::string_view location, std::string_view own_key, std::string_view data_dir) {
  std::string folder = unquoted(location);
  if (folder.empty()) return false;
  if (!platform::is_valid_windows_path_text(folder) || !platform::machine_host_path(folder)) return true;
  std::string p = platform::file_name_key(folder);
  if (is_known_folder(p) || in_system_tree(p)) return true;
  std::string d = platform::file_name_key(data_dir);
  if (is_or_below(p, d) || is_or_above(p, d)) return true;
  for (const Program& other : registry_programs()) {
    std::string theirs = unquoted(other.install_location);
    if (theirs.empty() || core::iequals_ascii(other.key, own_key)) continue;
    if (platform::is_valid_windows_path_text(theirs) && is_or_above(p, platform::file_name_key(theirs))) return true;
  }
  return false;
}

std::set<std::string> other_programs_exes(std::string_view own_key) {
  std::set<std::string> names;
  for (const Program& other : registry_programs()) {
    std::string folder = unquoted(other.install_location);
    if (folder.empty() || core::iequals_ascii(other.key, own_key) || !platform::is_valid_windows_path_text(folder) ||
        !platform::machine_host_path(folder))
      continue;
    std::string p = platform::file_name_key(folder);
    if (!is_known_folder(p) && !in_system_tree(p)) collect_program_exes(folder, 0, names);
  }
  return names;
}

bool is_windows_program(std::string_view exe) {
  std::string name = core::ascii_lower(exe);
  if (std::find(std::begin(WINDOWS_PROGRAMS), std::end(WINDOWS_PROGRAMS), name) != std::end(WINDOWS_PROGRAMS)) return true;
  auto root = platform::get_env("SystemRoot");
  if (!root || root->empty()) return false;
  for (std::string_view folder : {"", "System32", "SysWOW64"})
    if (platform::is_regular_file(core::join_path(core::join_relative_path(*root, folder), name))) return true;
  return false;
}

}  // namespace quorvant::programs
