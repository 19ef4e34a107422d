/*
 * Builds and runs the command that removes a program, and checks whether the program is still
 * present. Store apps go through PowerShell's package commands. For other programs the command is
 * read afresh from the registry entry that the program's key names, then handed to msiexec.exe or
 * cmd.exe. The uninstall call also returns the executable names gathered from the program's icon
 * and install folder.
 */
#include "programs/uninstall.h"

#include <cctype>
#include <optional>

#include "core/command_line.h"
#include "core/path_text.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/fs.h"
#include "programs/program_list.h"
#include "programs/ownership.h"
#include "shell/data_dir.h"
#include "shell/powershell.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::programs {
namespace {

constexpr size_t MAX_EXE_NAMES = 40;

const std::string_view ENTRY_MISSING = "записи этой программы в реестре нет";
const std::string_view NO_COMMAND = "у программы нет команды удаления";
const std::string_view NO_GUID = "в строке удаления нет GUID";

// The Uninstall view paths as `key` writes them, after the root name.
constexpr std::pair<std::string_view, std::string_view> KEY_PARENTS[] = {
    {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {"HKLM", "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {"HKCU", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
};

bool is_exe_name(std::string_view name) {
  // Longer than four characters, so a file called just ".exe" does not count.
  return name.size() > 4 && core::iequals_ascii(name.substr(name.size() - 4), ".exe");
}

bool skipped_exe(const std::string& lower) {
  // Expects a name already in lower case. "unins" counts only at the start, as in "unins000.exe",
  // the other words anywhere, so "appupdater.exe" is skipped too.
  return lower.starts_with("unins") || lower.find("uninstall") != std::string::npos ||
         lower.find("update") != std::string::npos || lower.find("crash") != std::string::npos;
}

std::string_view package_name(const Program& program) {
  // Precondition: `uninstall` begins with APPX_PREFIX, as store_app writes it. Both callers test
  // is_store_app first. The view points into `program` and must not outlive it.
  return std::string_view(program.uninstall).substr(APPX_PREFIX.size());
}

// The key `program.key` names, opened as the probe opens it: HKCU when the root is exactly
// "HKCU", else HKLM; a path naming WOW6432Node in the 32-bit view without that part.
std::expected<platform::RegKey, platform::RegError> open_program_key(std::string_view key) {
  size_t slash = key.find('\\');
  std::string_view root_name = slash == std::string_view::npos ? key : key.substr(0, slash);
  std::string subkey = slash == std::string_view::npos ? "" : std::string(key.substr(slash + 1));
  auto root = root_name == "HKCU" ? platform::RegRoot::current_user : platform::RegRoot::local_machine;
  auto view = platform::RegView::bits64;
  if (subkey.find("WOW6432Node") != std::string::npos) {
    view = platform::RegView::bits32;
    // "HKLM\SOFTWARE\WOW6432Node\Microsoft\X" is opened as SOFTWARE\Microsoft\X in the 32-bit
    // view, where Windows itself redirects to the WOW6432Node branch. 12 is the length of the name
    // with its backslash; each pass shortens the text, so the loop ends.
    for (size_t at; (at = subkey.find("WOW6432Node\\")) != std::string::npos;) subkey.erase(at, 12);
  }
  return platform::reg_open(root, subkey, platform::RegAccess::read, view);
}

// One entry directly below one of the three Uninstall views, as `list_programs` writes `key`.
bool is_uninstall_entry_key(std::string_view key) {
  for (const auto& [root, parent] : KEY_PARENTS) {
    // The closing backslash keeps a sibling key whose name merely begins with "Uninstall" from
    // matching.
    std::string prefix = std::string(root) + "\\" + std::string(parent) + "\\";
    if (!key.starts_with(prefix)) continue;
    std::string_view subkey = key.substr(prefix.size());
    // "...\Uninstall\App" passes; an empty name or "...\Uninstall\App\Sub" does not.
    return !subkey.empty() && subkey.find('\\') == std::string_view::npos;
  }
  return false;
}

bool is_braced_guid(std::string_view code) {
  static constexpr std::string_view SHAPE = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (code.size() != SHAPE.size()) return false;
  for (size_t i = 0; i < code.size(); ++i) {
    // An "x" in the shape stands for one hex digit in either case; braces and hyphens must match
    // exactly. The cast is needed because std::isxdigit is undefined for negative char values.
    bool ok = SHAPE[i] == 'x' ? std::isxdigit(static_cast<unsigned char>(code[i])) != 0 : code[i] == SHAPE[i];
    if (!ok) return false;
  }
  return true;
}

platform::ChildCommand store_app_remover(std::string_view package) {
  platform::ChildCommand command =
      shell::powershell_command_without_prefix("Remove-AppxPackage -Package " + shell::ps_quote(package));
  return command;  // no window, every stream on the null device
}

std::expected<platform::ChildCommand, std::string> msiexec_remover(std::string_view t) {
  size_t open = t.find('{');
  // Without an opening brace `close` becomes npos too, so the one test below covers both missing
  // braces.
  size_t close = open == std::string_view::npos ? open : t.find('}', open);
  if (close == std::string_view::npos) return std::unexpected(std::string(NO_GUID));
  std::string code(t.substr(open, close - open + 1));
  if (!is_braced_guid(code)) return std::unexpected(std::string(NO_GUID));
  // Only the product code is kept from the registered text. "MsiExec.exe /I{code}", which would
  // open the installer for repair or change, thus becomes a removal with /x, and other switches
  // are dropped.
  platform::ChildCommand command{"msiexec.exe", "msiexec.exe /x " + code, {}};
  command.options.show_window = true;
  command.options.in = command.options.out = command.options.err = platform::Stdio::inherit;
  return command;
}

}  // namespace

void collect_program_exes(std::string_view folder, int depth, std::set<std::string>& names) {
  // The first call passes depth 0, so the folder itself and levels 1 to 3 are read and level 4
  // returns at once. The limit also ends the descent when a link leads back to a parent folder.
  if (depth > 3) return;
  auto entries = platform::list_directory(folder);
  if (!entries) return;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.is_directory) {
      collect_program_exes(core::join_path(folder, entry.name), depth + 1, names);
    } else if (is_exe_name(entry.name)) {
      std::string lower = tweaks::unicode_lower(entry.name);
      if (!skipped_exe(lower)) names.insert(std::move(lower));
    }
  }
}

std::vector<std::string> program_exe_names(const Program& program) {
  std::set<std::string> names;
  std::string icon = program.icon.substr(0, program.icon.find(','));
  size_t begin = icon.find_first_not_of('"');
  // An icon such as `"C:\App\App.exe",0` has lost everything from the first comma; here the outer
  // quotes go as well, leaving C:\App\App.exe. Text that is empty or all quotes gives an empty
  // string.
  icon = begin == std::string::npos ? "" : icon.substr(begin, icon.find_last_not_of('"') + 1 - begin);
  std::string lower = tweaks::unicode_lower(icon);
  if (lower.ends_with(".exe")) names.insert(std::string(core::file_name_of(lower)));
  // A shared place as the install folder holds the user's or other programs' executables.
  const std::string& folder = program.install_location;
  const SharedPlaces places;
  if (!folder.empty() && !Ownership(program, shell::app_data_dir(), places).location_is_shared(folder))
    collect_program_exes(folder, 0, names);
  std::vector<std::string> out(names.begin(), names.end());
  if (out.size() > MAX_EXE_NAMES) out.resize(MAX_EXE_NAMES);
  return out;
}

std::expected<platform::ChildCommand, std::string> uninstaller_for_text(std::string_view uninstall) {
  std::string t = core::trim_unicode(uninstall);
  // Only text that begins with msiexec takes this route; a command beginning with a quote or a
  // folder path goes to cmd.exe.
  if (core::ascii_lower(t).starts_with("msiexec")) return msiexec_remover(t);
  // Verbatim: the registered command may rely on cmd's own parsing and %VAR% expansion.
  platform::ChildCommand command{"cmd.exe", "cmd.exe /d /s /c \"" + t + "\"", {}};
  command.options.in = command.options.out = command.options.err = platform::Stdio::inherit;
  return command;
}

std::expected<platform::ChildCommand, std::string> uninstaller_command(const Program& program) {
  if (is_store_app(program)) return store_app_remover(package_name(program));
  // Must come before the key is opened, because open_program_key takes any path and reads an
  // unknown root as HKLM.
  if (!is_uninstall_entry_key(program.key)) return std::unexpected(std::string(ENTRY_MISSING));
  auto entry = open_program_key(program.key);
  if (!entry) return std::unexpected(std::string(ENTRY_MISSING));
  // The entry's own name, the part after the last backslash, goes along with the open key. The
  // check above guarantees that there is a backslash.
  std::string command = registered_uninstall_command(*entry, program.key.substr(program.key.rfind('\\') + 1));
  if (command.empty()) return std::unexpected(std::string(NO_COMMAND));
  return uninstaller_for_text(command);
}

std::expected<std::pair<std::int32_t, std::vector<std::string>>, std::string> uninstall_program_body(
    const Program& program) {
  // Gathered before the uninstaller starts, since afterwards the install folder may be empty or
  // gone.
  std::vector<std::string> names = program_exe_names(program);
  const platform::ChildCommand command = TRY(uninstaller_command(program));
  platform::Process process = TRY(platform::spawn(command));
  // Going through 32 unsigned bits keeps the bit pattern: exit code 0xC0000005 is returned as
  // -1073741819.
  auto code = static_cast<std::int32_t>(static_cast<std::uint32_t>(process.wait()));
  return std::pair{code, std::move(names)};
}

bool program_installed_body(const Program& program) {
  if (is_store_app(program)) {
    auto probe = shell::powershell_command_without_prefix("if (Get-AppxPackage -PackageFullName " +
                                                          shell::ps_quote(package_name(program)) +
                                                          ") { exit 0 } else { exit 1 }");
    // The answer comes back as the exit code alone: 0 when the package was found. A PowerShell
    // that cannot start counts as not installed.
    auto process = platform::spawn(probe);
    return process && process->wait() == 0;
  }
  return open_program_key(program.key).has_value();
}

}  // namespace quorvant::programs
