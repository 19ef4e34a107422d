// Places that belong to Windows, to the user or to another program. An install location or an
// executable name that is one of them says nothing about the program being cleaned up after, so
// the leftover scan finds nothing by it and offers none of them.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::programs {

// True when `p`, a path's platform::file_name_key (the gates compare as the file system does), is
// a drive root, or equals or lies above one of the folders the user and Windows keep: the standard
// roots of the environment, the Users folder with Default, Default User, All Users and Public, the
// profile's and Public's shell folders (Documents, Desktop, Downloads, ...), NTUSER.DAT, AppData
// and its parts, the Start menus' Startup and Windows' own folders in them, the Windows folder, and
// Common Files in each Program Files view. Thread-safe.
bool is_known_folder(const std::string& p);

// True when `p`, a path's platform::file_name_key, lies at any depth in a folder that is Windows'
// or Microsoft's as a whole: the Windows folder; Microsoft in ProgramData, AppData\Roaming,
// AppData\Local and LocalLow; and in each Program Files view Windows' own folders (WindowsApps,
// Windows Defender, Windows NT, ..., Internet Explorer, Microsoft) and Common Files' Microsoft
// Shared, System and Services. Thread-safe.
bool in_system_tree(const std::string& p);

// The Programs folders of the two Start menus (ProgramData's and APPDATA's), where programs put
// their shortcuts; each only when its variable is set. Thread-safe.
std::vector<std::string> start_menu_program_folders();

// True when `location`, an install folder as an Uninstall entry names it (perhaps in quotes), must
// not be used to find leftovers: it is no Windows path text (a NUL, a control character, ...) or
// no drive path inside the machine, or it is a known folder, lies in the Windows folder, a
// Microsoft tree or the data directory `data_dir`, or equals or lies above the folder that another
// listed program's entry (any but `own_key`) names. Thread-safe; reads the Uninstall views.
bool location_is_shared(std::string_view location, std::string_view own_key, std::string_view data_dir);

// The executable names (as collect_program_exes finds them) in the install folders of the other
// listed programs (any but `own_key`) whose folder is a drive path that is no known folder and
// lies in no Windows or Microsoft tree. Thread-safe; reads the Uninstall views and the folders.
std::set<std::string> other_programs_exes(std::string_view own_key);

// True for a program Windows ships (svchost.exe, explorer.exe, rundll32.exe, ...) and for any
// executable the machine's Windows folder or its System32 or SysWOW64 holds. `exe` is a file name;
// letter case is ignored. Thread-safe.
bool is_windows_program(std::string_view exe);

}  // namespace quorvant::programs
