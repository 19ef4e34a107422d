/*
 * Decides by name alone whether an executable is one of Windows' own: a fixed list answers first,
 * and the disk is asked only about names the list lacks.
 */
#include "programs/own_places.h"

#include <algorithm>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"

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

}  // namespace

bool is_windows_program(std::string_view exe) {
  // The list is all lower case and compared exactly, so "SvcHost.EXE" matches only after this
  // folding.
  std::string name = core::ascii_lower(exe);
  if (std::find(std::begin(WINDOWS_PROGRAMS), std::end(WINDOWS_PROGRAMS), name) != std::end(WINDOWS_PROGRAMS)) return true;
  // Without SystemRoot there is no folder to look in, so a name outside the list counts as not
  // Windows'.
  auto root = platform::get_env("SystemRoot");
  if (!root || root->empty()) return false;
  // The empty entry stands for the Windows folder itself, where programs such as regedit.exe lie.
  // Only these three folders are asked, not their subfolders, so a program deeper down is
  // recognised by the list alone.
  for (std::string_view folder : {"", "System32", "SysWOW64"})
    if (platform::is_regular_file(core::join_path(core::join_relative_path(*root, folder), name))) return true;
  return false;
}

}  // namespace quorvant::programs
