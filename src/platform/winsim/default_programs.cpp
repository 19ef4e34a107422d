/*
 * Writes the files of a set of installed programs into a new machine root, as they would lie on
 * its drive C:. A table in create_default_programs gives each program's folder, executables,
 * uninstaller and leftovers; the loop over it writes the files through write_under and gathers
 * what each uninstaller removes into one JSON object. Shortcuts, the two Startup folders and an
 * installer icon follow, and uninstallers.json, which holds that object, comes last. Write results
 * are dropped, so a file that cannot be written is left out and the rest go on.
 */
#include "platform/winsim/default_programs.h"

#include <string>
#include <vector>

#include "core/json.h"
#include "platform/winsim/pe_writer.h"
#include "platform/fs.h"
#include "platform/winsim/shortcut_file.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

// Neither prefix names a root: the table puts "HKLM\" or "HKCU\" in front and the key's own name
// straight after the closing backslash.
constexpr std::string_view UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The 32-bit programs' view of that key on 64-bit Windows, used for the program under "Program
// Files (x86)".
constexpr std::string_view UNINSTALL32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string program_image(const std::string& product) {
  return pe::make_executable(pe::VersionResource{{{"ProductName", product}, {"FileVersion", "1.0.0.0"}}});
}

// Unlike program_image, this adds the WinsimRole string that marks the file as an uninstaller, and
// gives no file version.
std::string uninstaller_image(const std::string& product) {
  return pe::make_executable(
      pe::VersionResource{{{"ProductName", product}, {"FileDescription", "Uninstaller"}, {"WinsimRole", "uninstaller"}}});
}

// One row of the table, filled by position, so the fields must keep this order. With an empty
// `uninstaller`, `entry` and `removes` are not read, while `programs` and `leftovers` are still
// written.
struct DefaultProgram {
  std::string folder;                   // Windows path
  std::vector<std::string> programs;    // file names below `folder`
  std::string uninstaller;              // file name below `folder`, or ""
  std::string entry;                    // its Uninstall key, with the root name
  std::vector<std::string> leftovers;   // folders the uninstaller leaves behind (created here)
  std::vector<std::string> removes;     // what the uninstaller removes; `folder` when empty
};

// `windows_path` must start with "C:\": the first three characters are cut off unread. "C:\Program
// Files\NovaText\NovaText.exe" becomes drives/C/Program Files/NovaText/NovaText.exe below `root`.
void write_under(const fs::path& root, const std::string& windows_path, const std::string& bytes) {
  // A new machine root is not the current one yet: map "C:\..." by hand.
  std::string rest = windows_path.substr(3);
  // A POSIX host splits paths at '/' only; a backslash left in would become part of a file name.
  for (char& c : rest)
    if (c == '\\') c = '/';
  fs::path host = root / "drives" / "C" / rest;
  std::error_code ec;
  // Makes the whole chain of parent folders, so files can be written in any order and
  // "plugins\spell.exe" needs no step of its own.
  fs::create_directories(host.parent_path(), ec);
  (void)write_file_atomic(host.string(), bytes);
}

}  // namespace

void create_default_programs(const fs::path& root) {
  const std::vector<DefaultProgram> programs = {
      {"C:\\Program Files\\NovaText", {"NovaText.exe", "plugins\\spell.exe"}, "unins000.exe",
       "HKLM\\" + std::string(UNINSTALL) + "NovaText_is1", {"C:\\Users\\user\\AppData\\Roaming\\NovaText"}, {}},
      {"C:\\Program Files\\Fabrikam\\Runtime", {"fabrt.exe"}, "", "", {}, {}},
      {"C:\\Program Files\\Northwind\\Launcher", {"Launcher.exe", "CrashSender.exe"}, "uninstall.exe",
       "HKLM\\" + std::string(UNINSTALL) + "NorthwindLauncher", {}, {}},
      {"C:\\Program Files (x86)\\Vektor", {"vektor.exe", "vektor-cli.exe"}, "uninstall.exe",
       "HKLM\\" + std::string(UNINSTALL32) + "Vektor", {}, {}},
      {"C:\\Users\\user\\AppData\\Local\\Programs\\TailspinChat", {"Tailspin Chat.exe"}, "Uninstall Tailspin Chat.exe",
       "HKCU\\" + std::string(UNINSTALL) + "TailspinChat", {"C:\\Users\\user\\AppData\\Roaming\\Tailspin Chat"}, {}},
      // Entries that name shared places as their folder; their uninstallers remove only their own files.
      {"C:\\Program Files", {"QuillNotes.exe"}, "QuillNotes-uninstall.exe", "HKLM\\" + std::string(UNINSTALL) + "QuillNotes",
       {"C:\\Users\\user\\AppData\\Roaming\\Quill Notes"},
       {"C:\\Program Files\\QuillNotes.exe", "C:\\Program Files\\QuillNotes-uninstall.exe"}},
      {"C:\\Users\\user\\Documents\\DocuScan", {"DocuScan.exe"}, "uninstall.exe",
       "HKCU\\" + std::string(UNINSTALL) + "DocuScan", {"C:\\Users\\user\\AppData\\Roaming\\DocuScan Lite"}, {}},
  };
  Json behaviours = Json::object();
  for (const DefaultProgram& p : programs) {
    for (const std::string& exe : p.programs) write_under(root, p.folder + "\\" + exe, program_image(exe));
    // The settings file brings the leftover folder into being. These folders lie outside the paths
    // listed for removal below, which is why they outlast the uninstaller.
    for (const std::string& left : p.leftovers) write_under(root, left + "\\settings.json", "{}\n");
    if (p.uninstaller.empty()) continue;
    write_under(root, p.folder + "\\" + p.uninstaller, uninstaller_image(p.uninstaller));
    // The default is the program's whole folder. QuillNotes sits directly in C:\Program Files, so
    // its row lists its two files; the default would name the folder that holds the other programs
    // too.
    Json removes = p.removes.empty() ? Json::array({p.folder}) : Json(p.removes);
    behaviours[p.folder + "\\" + p.uninstaller] = {{"removeKeys", {p.entry}}, {"removePaths", removes}};
  }
  // Start-menu and desktop shortcuts in the stand-in's .lnk format; the chat program's uninstaller
  // leaves its own two behind.
  const std::string start = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\";
  const std::string user_start = "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\";
  const std::string chat = "C:\\Users\\user\\AppData\\Local\\Programs\\TailspinChat\\Tailspin Chat.exe";
  const std::string nova = "C:\\Program Files\\NovaText\\NovaText.exe";
  const std::string launcher = "C:\\Program Files\\Northwind\\Launcher\\Launcher.exe";
  const std::pair<std::string, Shortcut> shortcuts[] = {
      {start + "NovaText\\NovaText Editor.lnk", {nova, "", "%ProgramFiles%\\NovaText\\NovaText.exe,0"}},
      {start + "NovaText\\NovaText Help.lnk", {"C:\\Program Files\\NovaText\\help.html", "", ""}},
      {start + "Northwind Game Launcher.lnk", {launcher, "", ""}},
      {"C:\\Users\\Public\\Desktop\\Northwind Game Launcher.lnk", {launcher, "", ""}},
      {"C:\\Users\\user\\Desktop\\Tailspin Chat.lnk", {chat, "", chat + ",0"}},
      {user_start + "Tailspin Chat.lnk", {chat, "", chat + ",0"}},
  };
  for (const auto& [path, shortcut] : shortcuts) write_under(root, path, shortcut_bytes(shortcut));
  // The two Startup folders: shortcuts, another file, a sub-folder and Explorer's desktop.ini.
  const std::string user_startup = user_start + "Startup\\";
  // Spelled "StartUp" here but "Startup" in the user's folder; on a case-sensitive host each
  // directory gets exactly the spelling given.
  const std::string common_startup = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\";
  write_under(root, user_startup + "Tailspin Chat.lnk", shortcut_bytes({chat, "--minimized", chat + ",0"}));
  write_under(root, user_startup + "notes.txt", "buy milk\r\n");
  write_under(root, user_startup + "Утилиты\\readme.txt", "\r\n");
  write_under(root, user_startup + "desktop.ini", "[.ShellClassInfo]\r\n");
  write_under(root, common_startup + "NovaText Quick Start.lnk", shortcut_bytes({nova, "/quick", ""}));
  write_under(root, common_startup + "desktop.ini", "[.ShellClassInfo]\r\n");
  // The Windows Installer product icon of the runtime (HKLM Classes\Installer\Products).
  write_under(root, "C:\\Windows\\Installer\\{6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B}\\fabrikam.ico", std::string("\0\0\1\0icon", 8));
  (void)write_file_atomic((root / "uninstallers.json").string(), core::to_pretty(behaviours) + "\n");
}

}  // namespace quorvant::platform
