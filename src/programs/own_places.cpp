#include "programs/own_places.h"

#include <algorithm>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/machine_paths.h"
#include "programs/program_list.h"
#include "programs/uninstall.h"

namespace quorvant::programs {
namespace {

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

// An InstallLocation as entries write it, perhaps in quotes.
std::string unquoted(std::string_view text) {
  std::string t = core::trim_unicode(text);
  while (!t.empty() && t.front() == '"') t.erase(0, 1);
  while (!t.empty() && t.back() == '"') t.pop_back();
  return core::trim_unicode(t);
}


bool is_or_above_folder(const std::string& p, const std::string& v) { return p == v || v.starts_with(p + "\\"); }

}  // namespace

bool location_is_shared(std::string_view location, std::string_view own_key, std::string_view data_dir,
                        const SharedPlaces& places) {
  std::string folder = unquoted(location);
  if (folder.empty()) return false;
  if (!platform::is_valid_windows_path_text(folder) || !platform::machine_host_path(folder)) return true;
  std::string p = platform::file_name_key(folder);
  if (places.is_shared(p)) return true;
  std::string d = platform::file_name_key(data_dir);
  if (is_or_above_folder(d, p) || is_or_above_folder(p, d)) return true;
  for (const Program& other : registry_programs()) {
    std::string theirs = unquoted(other.install_location);
    if (theirs.empty() || core::iequals_ascii(other.key, own_key)) continue;
    if (platform::is_valid_windows_path_text(theirs) && is_or_above_folder(p, platform::file_name_key(theirs))) return true;
  }
  return false;
}

std::set<std::string> other_programs_exes(std::string_view own_key, const SharedPlaces& places) {
  std::set<std::string> names;
  for (const Program& other : registry_programs()) {
    std::string folder = unquoted(other.install_location);
    if (folder.empty() || core::iequals_ascii(other.key, own_key) || !platform::is_valid_windows_path_text(folder) ||
        !platform::machine_host_path(folder))
      continue;
    if (!places.is_shared(platform::file_name_key(folder))) collect_program_exes(folder, 0, names);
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
