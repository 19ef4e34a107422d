/*
 * Decides whether a path, name or command text belongs to another listed program or to the one
 * being cleaned up. The constructor gathers both sides' folders, as keys for comparing paths and
 * as folded texts for searching command lines. Later questions measure the deepest folder of each
 * side that a path lies in or a text names, and the other side wins only when strictly deeper.
 * Shortcuts are judged by their target's text. Checks for existing files share a cache of folder
 * listings, which const methods fill without a lock.
 */
#include "programs/ownership.h"

#include <algorithm>
#include <cctype>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/machine_paths.h"
#include "platform/name_fold.h"
#include "platform/shortcut_target.h"
#include "programs/leftover_match.h"
#include "programs/program_list.h"
#include "programs/program_names.h"
#include "programs/uninstall.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::programs {
namespace {

// An InstallLocation, an icon or a program path as entries write them, perhaps in quotes.
std::string unquoted(std::string_view text) {
  // Trimmed again after the quotes go, because blanks may stand inside them: "\" C:\App \"" ends
  // as C:\App.
  std::string t = core::trim_unicode(text);
  while (!t.empty() && t.front() == '"') t.erase(0, 1);
  while (!t.empty() && t.back() == '"') t.pop_back();
  return core::trim_unicode(t);
}

// The program an uninstall command starts: the quoted first argument, else the text up to the
// first ".exe" that ends a word, else up to the first blank.
std::string uninstaller_program(std::string_view command) {
  std::string t = core::trim_unicode(command);
  if (t.starts_with('"')) return t.substr(1, t.find('"', 1) == std::string::npos ? std::string::npos : t.find('"', 1) - 1);
  std::string lower = core::ascii_lower(t);
  for (size_t at = lower.find(".exe"); at != std::string::npos; at = lower.find(".exe", at + 1))
    if (at + 4 == lower.size() || lower[at + 4] == ' ') return t.substr(0, at + 4);
  return t.substr(0, t.find(' '));
}

// A command that starts a bare name such as msiexec.exe has no folder, so it must not yield one.
std::string folder_of(const std::string& path) {
  return core::is_windows_path(path) ? std::string(core::parent_of(path)) : "";
}

// The added backslash keeps C:\App from counting as above C:\App2. Both arguments must already be
// keys, since the comparison is exact.
bool is_or_above(const std::string& p, const std::string& v) { return p == v || v.starts_with(p + "\\"); }
// Strictly below: a folder does not lie in itself, so callers that want equality test it
// separately.
bool lies_in(const std::string& p, const std::string& v) { return p.starts_with(v + "\\"); }

bool is_lnk(std::string_view name) { return name.size() > 4 && core::iequals_ascii(name.substr(name.size() - 4), ".lnk"); }

// The text folded as the file system compares, and with its variables expanded.
std::vector<std::string> folded_forms(std::string_view text) {
  // The unexpanded form stays first even when variables are expanded, so a folder written with a
  // variable can still match a text written the same way.
  std::vector<std::string> forms{platform::fold_name(text)};
  if (text.find('%') != std::string_view::npos) forms.push_back(platform::fold_name(platform::expand_environment_strings(text)));
  return forms;
}

bool is_tab_or_space(char c) { return c == ' ' || c == '\t'; }

// Where a drive path may begin in a command line: at the start, after a quote, a blank, "=" or ",".
bool path_starts_at(std::string_view t, size_t i) {
  // Without this check a letter and colon in the middle of a word would start a path. In
  // /log=C:\a.txt the "=" lets the path begin at C.
  if (i > 0 && t[i - 1] != '"' && !is_tab_or_space(t[i - 1]) && t[i - 1] != '=' && t[i - 1] != ',') return false;
  return i + 2 < t.size() && std::isalpha(static_cast<unsigned char>(t[i])) && t[i + 1] == ':' &&
         core::is_path_separator(t[i + 2]);
}

}  // namespace

// The order is fixed: the constructor treats index 0 as the install folder and gives it rules the
// other two do not get.
std::vector<std::string> entry_folders(const Program& program) {
  // The index is cut off before unquoting; in "C:\App\a.exe",0 the closing quote would otherwise
  // not be last and would stay.
  std::string icon = unquoted(std::string_view(program.icon).substr(0, program.icon.find(',')));
  return {unquoted(program.install_location), folder_of(icon), folder_of(unquoted(uninstaller_program(program.uninstall)))};
}

Ownership::Ownership(const Program& program, std::string_view data_dir, const SharedPlaces& places)
    : data_dir_(platform::file_name_key(data_dir)), places_(places) {
  auto usable = [&](const std::string& folder) -> std::optional<std::string> {
    if (!core::is_windows_path(folder) || !platform::is_valid_windows_path_text(folder)) return std::nullopt;
    std::string key = platform::file_name_key(folder);
    // Overlap with the data directory is refused in both directions, so neither a parent of it nor
    // a folder inside it is credited to a program.
    if (places.is_shared(key) || is_or_above(key, data_dir_) || is_or_above(data_dir_, key)) return std::nullopt;
    return key;
  };
  // The key joins the written forms unless it is already among them, so a text is recognised
  // whether it uses the entry's spelling or the key's.
  auto add = [](std::vector<Folder>& out, std::string key, const std::string& written) {
    Folder f{std::move(key), folded_forms(written)};
    if (std::find(f.texts.begin(), f.texts.end(), f.key) == f.texts.end()) f.texts.push_back(f.key);
    out.push_back(std::move(f));
  };
  for (Program& other : registry_programs()) {
    // The program's own entry must be left out, or its folders would count as another's and its
    // leftovers would be held back.
    if (core::iequals_ascii(other.key, program.key)) continue;
    std::vector<std::string> folders = entry_folders(other);
    for (size_t i = 0; i < folders.size(); ++i) {
      // Most entries keep their icon and uninstaller in their install folder; keying reads the disk.
      auto same = [&](const std::string& earlier) { return core::iequals_ascii(earlier, folders[i]); };
      if (std::any_of(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(i), same)) continue;
      auto key = usable(folders[i]);
      if (!key) continue;
      add(theirs_, *key, folders[i]);
      // Only usable install folders are kept for their_exes; the icon's and uninstaller's folders
      // are not searched for executables.
      if (i == 0) install_folders_.push_back(folders[i]);
    }
    if (std::string name = normalize_program_name(other.name); !is_generic_name(name)) their_names_.insert(std::move(name));
  }
  for (const std::string& folder : start_menu_program_folders()) start_menus_.push_back(platform::file_name_key(folder));
  // The program's own folders: its install folder unless shared, its icon's and uninstaller's
  // folders only where no other program's folder is, in or below them.
  std::vector<std::string> own = entry_folders(program);
  // Needs theirs_ complete. With another program in C:\V\Other, own folder C:\V is dropped because
  // it is above. C:\V\Other\Plug is kept as an install folder but dropped when only the icon or
  // uninstaller points there.
  for (size_t i = 0; i < own.size(); ++i) {
    auto key = usable(own[i]);
    if (!key) continue;
    bool clashes = std::any_of(theirs_.begin(), theirs_.end(), [&](const Folder& f) {
      return is_or_above(*key, f.key) || (i > 0 && lies_in(*key, f.key));
    });
    if (!clashes) add(own_, *key, own[i]);
  }
}

bool Ownership::location_is_shared(std::string_view location) const {
  std::string folder = unquoted(location);
  // False here means only that nothing was refused; an empty location still names no folder.
  if (folder.empty()) return false;
  if (!platform::is_valid_windows_path_text(folder) || !platform::machine_host_path(folder)) return true;
  std::string p = platform::file_name_key(folder);
  if (places_.is_shared(p) || is_or_above(data_dir_, p) || is_or_above(p, data_dir_)) return true;
  // A location inside another program's folder is not refused here; only one that equals or
  // contains such a folder is.
  return std::any_of(theirs_.begin(), theirs_.end(), [&](const Folder& f) { return is_or_above(p, f.key); });
}

std::set<std::string> Ownership::their_exes() const {
  std::set<std::string> names;
  // Folders outside the machine's own drive paths are skipped before anything is read from them.
  for (const std::string& folder : install_folders_)
    if (platform::machine_host_path(folder)) collect_program_exes(folder, 0, names);
  return names;
}

bool Ownership::is_their_name(std::string_view name) const { return their_names_.contains(std::string(name)); }

bool Ownership::key_is_theirs(std::string_view name, const std::vector<std::string>& subkeys) const {
  // is_their_name compares exactly, so the registry's spelling is lower-cased first.
  auto theirs = [&](std::string_view n) { return is_their_name(tweaks::unicode_lower(n)); };
  return theirs(name) || std::any_of(subkeys.begin(), subkeys.end(), theirs);
}

bool Ownership::any_their_name(const std::function<bool(const std::string&)>& accepts) const {
  return std::any_of(their_names_.begin(), their_names_.end(), accepts);
}

// Length stands for depth: of two folders on one path, the longer text is the deeper. Testing the
// length first also spares searching for forms that could not raise the result.
size_t Ownership::deepest_named(const std::vector<Folder>& folders, const std::vector<std::string>& texts) {
  size_t deepest = 0;
  for (const Folder& f : folders)
    for (const std::string& form : f.texts)
      for (const std::string& text : texts)
        if (form.size() > deepest && holds_path_part(text, form)) deepest = form.size();
  return deepest;
}

size_t Ownership::deepest_holding(const std::vector<Folder>& folders, const std::string& key) {
  size_t deepest = 0;
  for (const Folder& f : folders)
    if ((key == f.key || lies_in(key, f.key)) && f.key.size() > deepest) deepest = f.key.size();
  return deepest;
}

bool Ownership::text_is_theirs(std::string_view text) const {
  if (theirs_.empty()) return false;
  std::vector<std::string> texts = folded_forms(text);
  size_t theirs = deepest_named(theirs_, texts);
  // With theirs C:\Vendor (9 characters) and own C:\Vendor\App (13), the text C:\Vendor\App\a.exe
  // gives 9 against 13 and stays the program's, while C:\Vendor\b.exe gives 9 against 0 and is
  // theirs. A tie goes to the program.
  return theirs > 0 && theirs > deepest_named(own_, texts);
}

bool Ownership::shortcuts_are_theirs(const std::string& path, int levels, int& budget) const {
  auto entries = platform::list_directory(path);
  if (!entries) return false;
  for (const platform::DirEntry& e : *entries) {
    // The budget is shared by the whole recursion. Once it runs out it stays negative, so the
    // enclosing levels stop too, and what was not looked at does not count as theirs.
    if (--budget < 0) return false;
    std::string child = core::join_path(path, e.name);
    if (e.is_directory ? levels > 1 && shortcuts_are_theirs(child, levels - 1, budget) : shortcut_is_theirs(child))
      return true;
  }
  return false;
}

bool Ownership::file_is_theirs(std::string_view path) const {
  std::string key = platform::file_name_key(path);
  // Comes before the depth comparison because removing a folder takes all it holds: one that
  // contains another program's folder is theirs, however deep the own folder around it.
  for (const Folder& f : theirs_)
    if (is_or_above(key, f.key)) return true;
  if (deepest_holding(theirs_, key) > deepest_holding(own_, key)) return true;
  // A program's folder of shortcuts lies right in a Start menu's Programs folder.
  if (std::find(start_menus_.begin(), start_menus_.end(), core::parent_of(key)) != start_menus_.end() &&
      platform::is_directory(path)) {
    int budget = 256;
    return shortcuts_are_theirs(std::string(path), 3, budget);
  }
  return shortcut_is_theirs(path);
}

bool Ownership::shortcut_is_theirs(std::string_view path) const {
  // An unresolved target, or a name that does not end in .lnk, gives no evidence and counts as not
  // theirs.
  auto target = is_lnk(path) ? platform::shortcut_target(path) : std::nullopt;
  return target && text_is_theirs(*target);
}

bool Ownership::names_file_elsewhere(std::string_view text, const std::vector<std::string>& exes) const {
  std::string t = text.find('%') == std::string_view::npos ? std::string(text) : platform::expand_environment_strings(text);
  // Lowering ASCII keeps the length, so positions found here also fit t. The names in exes must be
  // lower case already, or they never match.
  std::string lower = core::ascii_lower(t);
  for (const std::string& e : exes) {
    // The backslash makes the match start a whole name: a.exe is not found in \data.exe.
    std::string needle = "\\" + e;
    for (size_t at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at + 1)) {
      size_t end = at + needle.size();
      if (end < t.size() && t[end] != '"' && t[end] != ',' && !is_tab_or_space(t[end])) continue;
      // Paths may hold blanks, so every possible start before the name is tried. In C:\Run\r.exe
      // D:\Kit\a.exe with a.exe sought, the match is at 19 and ends at 25; start 0 gives the whole
      // text, start 13 gives D:\Kit\a.exe.
      for (size_t i = 0; i < at; ++i) {
        if (!path_starts_at(t, i)) continue;
        std::string path = t.substr(i, end - i);
        if (!platform::is_valid_windows_path_text(path) || !file_exists(path)) continue;
        if (deepest_holding(own_, platform::file_name_key(path)) == 0) return true;
      }
    }
  }
  return false;
}

bool Ownership::file_exists(const std::string& path) const {
  // Names the listings may not show as written (short names, "..", trailing dots) are asked as they are.
  std::vector<std::string_view> names;
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find('\\', start), path.size());
    std::string_view name = std::string_view(path).substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("~/") != std::string_view::npos ||
        name.back() == '.' || name.back() == ' ')
      return platform::is_regular_file(path);
    names.push_back(name);
    start = end + 1;
  }
  std::string folder(names.front());
  for (size_t i = 1; i + 1 < names.size(); ++i) {
    auto [it, added] = listings_.try_emplace(folder);
    if (added) {
      // The backslash matters for the first name: C: alone means the current folder of that drive,
      // not its root.
      auto entries = platform::list_directory(folder + "\\");
      if (!entries) return platform::is_regular_file(path);
      for (const platform::DirEntry& e : *entries) it->second.insert(platform::fold_name(e.name));
    }
    if (!it->second.contains(platform::fold_name(names[i]))) return false;
    folder += "\\" + std::string(names[i]);
  }
  return platform::is_regular_file(path);
}

}  // namespace quorvant::programs
