/*
 * Looks for what a program leaves on the machine: folders, shortcuts, registry keys and values,
 * Prefetch files, services and scheduled tasks. scan_leftovers_body builds the gate, the ownership
 * data of other listed programs and the working values, puts them in one Scan and runs the steps
 * in order. Each step reads its own places and appends to the shared list, which refuses what the
 * gate forbids and drops duplicates. The finished list is remembered before it is returned, so
 * that an item can later be checked against it.
 */
#include "programs/leftover_scan.h"

#include <algorithm>
#include <set>

#include "core/command_line.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/name_fold.h"
#include "programs/leftover_gate.h"
#include "programs/leftover_memory.h"
#include "programs/own_places.h"
#include "programs/ownership.h"
#include "programs/registry_values.h"
#include "programs/service_image.h"
#include "programs/system_lists.h"
#include "programs/uninstall.h"
#include "shell/data_dir.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::programs {
namespace {

using platform::RegRoot;

// Filled by position in scan_leftovers_body, so the order of the fields matters. The references
// are to locals of that function and must not outlive it; `program` is its adjusted copy, whose
// install location may have been cleared.
struct Scan {
  const Program& program;
  ScanValues v;
  const LeftoverGate& gate;  // the places, read once for the whole scan
  const Ownership& owners;   // the other listed programs, read once too
  LeftoverList list;
};

// True when `text` points at the program (leftover_matches) and at no other: not into another
// listed program's folders, nor, by an executable's name alone, at an existing file elsewhere.
bool points_at_program(const Scan& s, std::string_view text) {
  if (!leftover_matches(s.v, text) || s.owners.text_is_theirs(text)) return false;
  // Two programs may ship an executable of the same name, so a match without the location needs
  // the second test.
  return location_matches(s.v, text) || !s.owners.names_file_elsewhere(text, s.v.exes);
}

// Offers a file or folder unless it is another listed program's.
void offer_file(Scan& s, std::string_view kind, const std::string& path, std::string what) {
  if (!s.owners.file_is_theirs(path)) s.list.add_leftover(kind, path, std::move(what), true);
}

// A variable that is set but empty counts as missing, or callers would build paths on an empty
// root.
std::optional<std::string> env(std::string_view name) {
  auto value = platform::get_env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

void install_folder(Scan& s) {
  const std::string& folder = s.program.install_location;
  // The folder is empty too when scan_leftovers_body has cleared it as a shared place. The length
  // limit agrees with location matching: "c:\app" has 6 bytes and is left alone, "c:\apps" has 7
  // and goes on.
  if (folder.empty() || !platform::is_directory(folder) || is_generic_name(s.v.location) || s.v.location.size() < 7)
    return;
  offer_file(s, "folder", folder, "папка установки");
}

std::vector<std::pair<std::string, std::string>> folder_roots() {
  std::vector<std::pair<std::string, std::string>> roots;
  for (auto [name, label] : {std::pair{"ProgramFiles", "Program Files"}, std::pair{"ProgramFiles(x86)", "Program Files (x86)"},
                             std::pair{"ProgramData", "ProgramData"}, std::pair{"APPDATA", "AppData\\Roaming"},
                             std::pair{"LOCALAPPDATA", "AppData\\Local"}})
    if (auto value = env(name)) roots.emplace_back(*value, label);
  if (auto local = env("LOCALAPPDATA")) {
    roots.emplace_back(core::join_path(*local, "Programs"), "AppData\\Local\\Programs");
    // LocalLow has no environment variable of its own, so it is taken as the sibling of Local.
    std::string_view parent = core::parent_of(*local);
    if (!parent.empty()) roots.emplace_back(core::join_path(parent, "LocalLow"), "AppData\\LocalLow");
  }
  return roots;
}

// Tries two layouts in each root and then the publisher's folder itself. For the name "corvo" and
// the publisher "acme" below ProgramData these are ProgramData\corvo, ProgramData\acme\corvo and
// ProgramData\acme.
void data_folders(Scan& s) {
  // With an empty publisher the root itself could pass for the publisher's folder, and a generic
  // one is shared by many programs.
  bool publisher = !is_generic_name(s.v.publisher);
  for (const auto& [root, label] : folder_roots()) {
    for (const std::string& n : s.v.names) {
      std::string own = core::join_path(root, n);
      if (platform::is_directory(own)) offer_file(s, "folder", own, "данные в " + label);
      std::string below = core::join_path(core::join_path(root, s.v.publisher), n);
      if (publisher && platform::is_directory(below)) offer_file(s, "folder", below, "данные в " + label);
    }
    if (!publisher) continue;
    std::string folder = core::join_path(root, s.v.publisher);
    auto entries = platform::list_directory(folder);
    if (!entries) continue;
    // all_of is true for no entries, so an empty folder is offered as well as one where every
    // entry bears one of N. A folder that cannot be listed was skipped above, so a failed read
    // does not pass for empty.
    bool only_ours = std::all_of(entries->begin(), entries->end(),
                                 [&](const platform::DirEntry& e) { return in_names(s.v, e.name); });
    if (only_ours) offer_file(s, "folder", folder, "пустая папка издателя в " + label);
  }
}

// The entry's name as a shortcut shows it: the trailing ".lnk"s dropped, lower-cased.
std::string shortcut_stem(std::string_view file_name) {
  // Lower-cased first, so that ".LNK" is cut too: "Corvo.lnk.LNK" gives "corvo".
  std::string stem = tweaks::unicode_lower(file_name);
  while (stem.ends_with(".lnk")) stem.resize(stem.size() - 4);
  return stem;
}

// On the Desktop the user keeps documents and folders of their own named like any program: only
// a shortcut there (".lnk", ".url") is a program's. Its name is shown without the extension.
std::optional<std::string> desktop_shortcut_stem(const platform::DirEntry& e) {
  if (e.is_directory) return std::nullopt;
  std::string lower = tweaks::unicode_lower(e.name);
  if (lower.ends_with(".url")) return lower.substr(0, lower.size() - 4);
  if (lower.ends_with(".lnk")) return shortcut_stem(e.name);
  return std::nullopt;
}

void add_matching_shortcut(Scan& s, const std::string& folder, const platform::DirEntry& e, const std::string& stem) {
  for (const std::string& n : s.v.names) {
    // The blank keeps to whole words: "corvo" fits "corvo" and "corvo help" but not "corvomax".
    // The first of N that fits decides, and the return below ends the search even when another
    // program's longer name wins.
    if (stem != n && !stem.starts_with(n + " ")) continue;
    // "Corvo GX" is not "Corvo" followed by a word: a longer name of another program wins.
    bool longer = s.owners.any_their_name(
        [&](const std::string& m) { return m.size() > n.size() && (stem == m || stem.starts_with(m + " ")); });
    if (!longer)
      offer_file(s, e.is_directory ? "folder" : "file", core::join_path(folder, e.name),
                 "ярлык / папка в меню Пуск или на рабочем столе");
    return;
  }
}

void shortcuts(Scan& s) {
  for (const std::string& folder : start_menu_program_folders())
    for (const platform::DirEntry& e : platform::list_directory(folder).value_or(std::vector<platform::DirEntry>{}))
      add_matching_shortcut(s, folder, e, shortcut_stem(e.name));
  // The user's own desktop and the one shared by all users; one that cannot be listed counts as
  // empty.
  for (const char* name : {"USERPROFILE", "PUBLIC"}) {
    auto profile = env(name);
    if (!profile) continue;
    std::string folder = core::join_path(*profile, "Desktop");
    for (const platform::DirEntry& e : platform::list_directory(folder).value_or(std::vector<platform::DirEntry>{}))
      if (auto stem = desktop_shortcut_stem(e)) add_matching_shortcut(s, folder, e, *stem);
  }
}

void uninstall_entry(Scan& s) {
  if (program_installed_body(s.program))
    s.list.add_leftover("regkey", s.program.key, "запись в списке установленных программ", true);
}

// Offers the key `path` (below `root`, shown after `root_name`) unless another listed program's name
// names it or a key in it.
void offer_key(Scan& s, std::string_view root_name, RegRoot root, const std::string& path) {
  auto key = platform::reg_open(root, path);
  // When the key or its subkeys cannot be read, the list is empty and only the key's own name is
  // left to test.
  auto subkeys = key ? key->subkeys() : std::unexpected(platform::RegError::not_found);
  if (s.owners.key_is_theirs(core::file_name_of(path), subkeys.value_or(std::vector<std::string>{}))) return;
  s.list.add_leftover("regkey", std::string(root_name) + "\\" + path, "настройки программы в реестре", true);
}

// Goes one level into a key named after the publisher. With the subkeys Corvo and Other, and only
// "corvo" in N, the publisher's key itself stays off the list; with Corvo alone it is added after
// its subkey.
void publisher_key(Scan& s, std::string_view root_name, RegRoot root, const std::string& base, const std::string& k) {
  auto key = platform::reg_open(root, base + "\\" + k);
  if (!key) return;
  auto subkeys = key->subkeys();
  // Unreadable subkeys must not pass for none, since only_ours starts as true.
  if (!subkeys) return;
  bool only_ours = true;
  for (const std::string& sub : *subkeys) {
    if (in_names(s.v, sub))
      offer_key(s, root_name, root, base + "\\" + k + "\\" + sub);
    else
      only_ours = false;
  }
  if (only_ours)
    s.list.add_leftover("regkey", std::string(root_name) + "\\" + base + "\\" + k, "пустой раздел издателя в реестре", true);
}

void program_keys(Scan& s) {
  for (auto [root_name, root] : {std::pair{"HKCU", RegRoot::current_user}, std::pair{"HKLM", RegRoot::local_machine}}) {
    for (std::string base : {"SOFTWARE", "SOFTWARE\\WOW6432Node"}) {
      // WOW6432Node is read below HKLM only. root_name is a plain character pointer, so it is
      // wrapped to compare the text and not the address.
      if (std::string_view(root_name) == "HKCU" && base.find("WOW") != std::string::npos) continue;
      auto key = platform::reg_open(root, base);
      auto subkeys = key ? key->subkeys() : std::unexpected(platform::RegError::not_found);
      if (!subkeys) continue;
      for (const std::string& k : *subkeys) {
        if (is_windows_software_key(k)) continue;  // Windows' own keys are never offered
        if (in_names(s.v, k)) offer_key(s, root_name, root, base + "\\" + k);
        // Not an else, as one key may bear both the program's and the publisher's name. The
        // publisher has lost its legal suffix, so "Acme, Inc." finds the key "Acme".
        if (!is_generic_name(s.v.publisher) && tweaks::unicode_lower(k) == s.v.publisher)
          publisher_key(s, root_name, root, base, k);
      }
    }
  }
}

// Looks keys up by executable name alone, so E must already be rid of the executables of Windows
// and of other listed programs; scan_leftovers_body does that before the steps run.
void app_paths(Scan& s) {
  const std::string base = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  for (const std::string& e : s.v.exes) {
    auto key = platform::reg_open(RegRoot::local_machine, base + e);
    if (!key) continue;
    std::string program = read_string_value(*key, "");
    if (s.owners.text_is_theirs(program) || s.owners.names_file_elsewhere(program, s.v.exes)) continue;
    s.list.add_leftover("regkey", "HKLM\\" + base + e, "запуск по имени (App Paths)", true);
  }
}

void run_values(Scan& s) {
  std::vector<std::pair<std::string, MatchingValue>> found;  // (group, value)
  auto matches = [&](std::string_view text) { return points_at_program(s, text); };
  const std::string cv = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
  // Run and RunOnce values have a free name and hold the command line as data, so the data is
  // matched.
  for (auto [name, root] : {std::pair{"HKCU", RegRoot::current_user}, std::pair{"HKLM", RegRoot::local_machine}})
    for (const std::string& key : {cv + "Run", cv + "RunOnce"})
      for (MatchingValue& m : collect_matching_values(matches, name, root, key, true)) found.emplace_back("автозапуск", std::move(m));
  // These keys record the program's path in the value's name, so the name is matched instead of
  // the data.
  for (const char* key : {"SOFTWARE\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\MuiCache",
                          "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Store",
                          "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers"})
    for (MatchingValue& m : collect_matching_values(matches, "HKCU", RegRoot::current_user, key, false))
      found.emplace_back("история запусков", std::move(m));
  const std::string assist = cv + "Explorer\\UserAssist";
  auto groups = platform::reg_open(RegRoot::current_user, assist);
  auto subkeys = groups ? groups->subkeys() : std::unexpected(platform::RegError::not_found);
  for (const std::string& g : subkeys ? *subkeys : std::vector<std::string>{}) {
    std::string count = assist + "\\" + g + "\\Count";
    auto key = platform::reg_open(RegRoot::current_user, count);
    auto values = key ? key->values() : std::unexpected(platform::RegError::not_found);
    if (!values) continue;
    for (const platform::RegNamedValue& value : *values) {
      // UserAssist keeps its value names in ROT13. The decoded name is matched and shown, but the
      // item's path keeps the stored one, since the registry knows the value only by that.
      std::string decoded = rot13(value.name);
      if (points_at_program(s, decoded))
        found.emplace_back("история запусков (UserAssist)", MatchingValue{"HKCU\\" + count + "|" + value.name, decoded});
    }
  }
  for (auto& [group, m] : found) s.list.add_leftover("regvalue", std::move(m.path), group + ": " + m.shown, true);
}

void prefetch(Scan& s) {
  auto root = env("SystemRoot");
  if (!root) return;
  std::string folder = core::join_path(*root, "Prefetch");
  auto entries = platform::list_directory(folder);
  if (!entries) return;
  for (const platform::DirEntry& e : *entries) {
    std::string f = tweaks::unicode_lower(e.name);
    for (const std::string& exe : s.v.exes) {
      // Windows names these files after the executable, as in "CORVO.EXE-1A2B3C4D.pf", which in
      // lower case begins with "corvo.exe-" and ends in ".pf".
      if (!f.starts_with(exe + "-") || !f.ends_with(".pf")) continue;
      s.list.add_leftover("file", core::join_path(folder, e.name), "кэш запуска (Prefetch)", true);
      break;
    }
  }
}

void services(Scan& s) {
  const std::string base = "SYSTEM\\CurrentControlSet\\Services";
  auto key = platform::reg_open(RegRoot::local_machine, base);
  auto names = key ? key->subkeys() : std::unexpected(platform::RegError::not_found);
  if (!names) return;
  for (const std::string& name : *names) {
    auto service = platform::reg_open(RegRoot::local_machine, base + "\\" + name);
    std::string image = service ? read_string_value(*service, "ImagePath") : "";
    // A service without a readable image gives an empty text, which holds neither a location nor
    // an executable and so matches nothing.
    if (!points_at_program(s, image)) continue;
    // Windows needs these whatever their image; a driver's removal leaves a PC that may not boot; a
    // service that may run Windows' or Microsoft's program is not the program's, whatever
    // executable the program ships.
    if (is_protected_service(name) || is_boot_or_driver_service(name) || windows_service_image(image, s.gate.places()))
      continue;
    // Passed as not checked, unlike the finds of the other steps.
    s.list.add_leftover("service", name, "служба " + name + " (остановлю и удалю)", false);
  }
}

constexpr std::string_view TASK_SCRIPT =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Get-ScheduledTask | ForEach-Object { $_.TaskPath + $_.TaskName + "
    "'|' + (($_.Actions | ForEach-Object { $_.Execute + ' ' + $_.Arguments }) -join ' ') }";

void tasks(Scan& s) {
  auto line = core::build_command_line({"powershell.exe", "-NoProfile", "-Command", std::string(TASK_SCRIPT)});
  auto output = platform::run_captured(platform::ChildCommand{"powershell.exe", line.value_or(""), {}});
  if (!output) return;
  // Task paths begin with a backslash, so as a prefix this means the top-level Microsoft folder.
  // It is folded because the path it is compared with is folded too.
  const std::string windows_tasks = platform::fold_name("\\Microsoft\\");
  std::string text = core::decode_utf8_lossy(output->out);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last row may lack its newline; start then moves past the end of the text and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string_view row(text.data() + start, end - start);
    start = end + 1;
    if (row.ends_with('\r')) row.remove_suffix(1);
    // Splits at the first bar, so bars in the arguments stay with the actions. A row without one
    // is not a task's.
    size_t bar = row.find('|');
    if (bar == std::string_view::npos) continue;
    std::string path(row.substr(0, bar));
    std::string lower = tweaks::unicode_lower(path);
    // A name inside a longer name of another program ("corvo" in "corvo gx") names that program.
    bool named = std::any_of(s.v.names.begin(), s.v.names.end(), [&](const std::string& n) {
      // The name may lie anywhere in the task's path, so one under 5 bytes is not tried. "corvo"
      // names "\corvo gx update" unless another listed program is called "corvo gx".
      return n.size() >= 5 && lower.find(n) != std::string::npos && !s.owners.any_their_name([&](const std::string& m) {
        return m.size() > n.size() && m.find(n) != std::string::npos && lower.find(m) != std::string::npos;
      });
    });
    // Windows' own tasks are a shared place: a program named like one of them does not own it.
    if (named && platform::fold_name(path).starts_with(windows_tasks)) named = false;
    std::string_view actions = row.substr(bar + 1);
    // Actions that lead to another program outweigh a fitting task name. A task in Windows' own
    // folder can still be offered below, but through its actions only.
    if (s.owners.text_is_theirs(actions)) continue;
    if (named || points_at_program(s, actions))
      s.list.add_leftover("task", path, "задача планировщика " + path, true);
  }
}

}  // namespace

// Turns a value's data into text that can be matched: strings as they are, whole numbers in
// decimal, other data as a list of bytes.
std::string value_data_text(const platform::RegValue& value) {
  using namespace platform;
  if (value.type == REG_TYPE_SZ || value.type == REG_TYPE_EXPAND_SZ || value.type == REG_TYPE_MULTI_SZ) {
    // Trailing NULs go before the inner ones are replaced, so a list of "a" and "b" becomes two
    // lines with no empty ones after them.
    std::string text = core::decode_utf16le_lossy(value.data);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (value.type == REG_TYPE_MULTI_SZ) std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
  }
  auto number = [&](size_t n) {
    std::uint64_t v = 0;
    // The bytes are little-endian and so are taken from last to first: 01 02 00 00 gives 0x0201,
    // which is 513.
    for (size_t i = n; i-- > 0;) v = v << 8 | static_cast<unsigned char>(value.data[i]);
    return std::to_string(v);
  };
  // number reads n bytes unchecked, so the size must fit the type; a DWORD of 3 bytes falls
  // through to the byte list.
  if (value.type == REG_TYPE_DWORD && value.data.size() == 4) return number(4);
  if (value.type == REG_TYPE_QWORD && value.data.size() == 8) return number(8);
  // The bytes 1 and 255 give "[1, 255]", and no data gives "[]".
  std::string out = "[";
  for (size_t i = 0; i < value.data.size(); ++i)
    out += (i ? ", " : "") + std::to_string(static_cast<unsigned char>(value.data[i]));
  return out + "]";
}

std::string rot13(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // For 'n' this is (13 + 13) % 26 = 0, hence 'a', and a second pass restores it. Digits,
    // separators and non-ASCII bytes stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
  }
  return out;
}

// Tests the data or the name of each value in one key. A hit's path has the form "HKCU\key|value
// name", and its shown text is the value's name whichever was tested. A key that cannot be opened
// or read gives no hits.
std::vector<MatchingValue> collect_matching_values(const std::function<bool(std::string_view)>& matches,
                                                   std::string_view root_name, platform::RegRoot root,
                                                   std::string_view path, bool on_data) {
  std::vector<MatchingValue> out;
  auto key = platform::reg_open(root, path);
  auto all = key ? key->values() : std::unexpected(platform::RegError::not_found);
  if (!all) return out;
  for (const platform::RegNamedValue& value : *all) {
    if (matches(on_data ? value_data_text(value.value) : value.name)) out.push_back({std::string(root_name) + "\\" + std::string(path) + "|" + value.name, value.name});
  }
  return out;
}

// The order of the set-up is fixed: ownership needs the gate's places, the working values need the
// adjusted location and executables, and the Scan refers to all of these. A store app gets an
// empty list at once, and what was remembered for it stays as it was.
std::vector<Leftover> scan_leftovers_body(const Program& program, const std::vector<std::string>& exes) {
  if (is_store_app(program)) return {};
  const std::string data_dir = shell::app_data_dir();
  const LeftoverGate gate(data_dir);
  const Ownership owners(program, data_dir, gate.places());
  // A shared place named as the install folder, or an executable of Windows or of another listed
  // program, would find the user's, Windows' and other programs' things: nothing is found by it.
  Program own = program;
  // Clearing the location empties L and keeps the folder's name out of N, so finds then rest on
  // the program's name, publisher and executables.
  if (owners.location_is_shared(program.install_location)) own.install_location.clear();
  const std::set<std::string> theirs = owners.their_exes();
  std::vector<std::string> own_exes;
  for (const std::string& e : exes)
    if (!is_windows_program(e) && !theirs.contains(tweaks::unicode_lower(e))) own_exes.push_back(e);
  Scan s{own, scan_values(own, own_exes), gate, owners, LeftoverList(gate)};
  // A name another listed program has too (another version of one family) is not this one's alone.
  std::erase_if(s.v.names, [&](const std::string& n) { return owners.is_their_name(n); });
  // The list keeps the first of two equal finds, so when install_folder and data_folders meet the
  // same folder, the description from install_folder stays.
  for (auto step : {install_folder, data_folders, shortcuts, uninstall_entry, program_keys, app_paths, run_values, prefetch,
                    services, tasks})
    step(s);
  std::vector<Leftover> found = s.list.take();
  remember_offered_leftovers(program, found);
  return found;
}

}  // namespace quorvant::programs
