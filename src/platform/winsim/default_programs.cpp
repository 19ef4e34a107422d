#include "platform/winsim/default_programs.h"

#include <string>
#include <vector>

#include "core/json.h"
#include "pe_writer.h"
#include "platform/fs.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

constexpr std::string_view UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr std::string_view UNINSTALL32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string program_image(const std::string& product) {
  return pe::make_executable(pe::VersionResource{{{"ProductName", product}, {"FileVersion", "1.0.0.0"}}});
}

std::string uninstaller_image(const std::string& product) {
  return pe::make_executable(
      pe::VersionResource{{{"ProductName", product}, {"FileDescription", "Uninstaller"}, {"WinsimRole", "uninstaller"}}});
}

struct DefaultProgram {
  std::string folder;                   // Windows path
  std::vector<std::string> programs;    // file names below `folder`
  std::string uninstaller;              // file name below `folder`, or ""
  std::string entry;                    // its Uninstall key, with the root name
  std::vector<std::string> leftovers;   // folders the uninstaller leaves behind (created here)
};

void write_under(const fs::path& root, const std::string& windows_path, const std::string& bytes) {
  // A new machine root is not the current one yet: map "C:\..." by hand.
  std::string rest = windows_path.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  fs::path host = root / "drives" / "C" / rest;
  std::error_code ec;
  fs::create_directories(host.parent_path(), ec);
  (void)write_file_atomic(host.string(), bytes);
}

}  // namespace

void create_default_programs(const fs::path& root) {
  const std::vector<DefaultProgram> programs = {
      {"C:\\Program Files\\NovaText", {"NovaText.exe", "plugins\\spell.exe"}, "unins000.exe",
       "HKLM\\" + std::string(UNINSTALL) + "NovaText_is1", {"C:\\Users\\user\\AppData\\Roaming\\NovaText"}},
      {"C:\\Program Files\\Fabrikam\\Runtime", {"fabrt.exe"}, "", "", {}},
      {"C:\\Program Files\\Northwind\\Launcher", {"Launcher.exe", "CrashSender.exe"}, "uninstall.exe",
       "HKLM\\" + std::string(UNINSTALL) + "NorthwindLauncher", {}},
      {"C:\\Program Files (x86)\\Vektor", {"vektor.exe", "vektor-cli.exe"}, "uninstall.exe",
       "HKLM\\" + std::string(UNINSTALL32) + "Vektor", {}},
      {"C:\\Users\\user\\AppData\\Local\\Programs\\TailspinChat", {"Tailspin Chat.exe"}, "Uninstall Tailspin Chat.exe",
       "HKCU\\" + std::string(UNINSTALL) + "TailspinChat", {"C:\\Users\\user\\AppData\\Roaming\\Tailspin Chat"}},
  };
  Json behaviours = Json::object();
  for (const DefaultProgram& p : programs) {
    for (const std::string& exe : p.programs) write_under(root, p.folder + "\\" + exe, program_image(exe));
    for (const std::string& left : p.leftovers) write_under(root, left + "\\settings.json", "{}\n");
    if (p.uninstaller.empty()) continue;
    write_under(root, p.folder + "\\" + p.uninstaller, uninstaller_image(p.uninstaller));
    behaviours[p.folder + "\\" + p.uninstaller] = {{"removeKeys", {p.entry}}, {"removePaths", {p.folder}}};
  }
  // Shortcuts the chat program's uninstaller leaves on the desktop and in the Start menu.
  for (const char* shortcut : {"C:\\Users\\user\\Desktop\\Tailspin Chat.lnk",
                               "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Tailspin Chat.lnk"})
    write_under(root, shortcut, "C:\\Users\\user\\AppData\\Local\\Programs\\TailspinChat\\Tailspin Chat.exe\r\n");
  (void)write_file_atomic((root / "uninstallers.json").string(), core::to_pretty(behaviours) + "\n");
}

}  // namespace quorvant::platform
