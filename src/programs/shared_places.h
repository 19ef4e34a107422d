// Places that belong to Windows, to the user or to Microsoft. An install location that is one of
// them says nothing about the program being cleaned up after, so the leftover scan finds nothing
// by it and offers none of them, and the stand-in's msiexec removes none of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvant::programs {

// The places the environment names when it is built, each resolved once (resolving a path reads
// the disk): a scan builds one and asks it about every find. Every path it is asked about is a
// path's platform::file_name_key (the gates compare as the file system does). Immutable, so
// thread-safe once built.
class SharedPlaces {
 public:
  SharedPlaces();

  // True when `p` is a drive root, or equals or lies above one of the folders the user and Windows
  // keep: the standard roots of the environment (TEMP among them) and the Documents folder, the
  // Users folder with Default, Default User, All Users and Public, the profile's and Public's shell
  // folders (Documents, Desktop, Downloads, ...), NTUSER.DAT, AppData and its parts, the Start
  // menus' Startup and Windows' own folders in them, the Windows folder, and Common Files in each
  // Program Files view.
  bool is_known_folder(const std::string& p) const;

  // True when `p` lies at any depth in a folder that is Windows' or Microsoft's as a whole: the
  // Windows folder; Microsoft in ProgramData, AppData\Roaming, AppData\Local and LocalLow; and in
  // each Program Files view every folder Windows itself puts there (WindowsApps, Windows Defender,
  // Windows NT, WindowsPowerShell, Microsoft, Microsoft.NET, Reference Assemblies, Uninstall
  // Information, ...) and Common Files' Microsoft Shared, System and Services.
  bool in_system_tree(const std::string& p) const;

  // Either of the two: a place no program owns.
  bool is_shared(const std::string& p) const { return is_known_folder(p) || in_system_tree(p); }

 private:
  std::vector<std::string> known_;
  std::vector<std::string> trees_;
};

// The Programs folders of the two Start menus (ProgramData's and APPDATA's), where programs put
// their shortcuts; each only when its variable is set. Thread-safe.
std::vector<std::string> start_menu_program_folders();

}  // namespace quorvant::programs
