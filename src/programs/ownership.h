// Whose a find is. Another listed program may be named alike (another version of one family, a
// longer name), live in the same vendor's folder or ship an executable of the same name: what is,
// holds or points into another listed program's folders, and what another's name names, is that
// program's, however alike the names.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "programs/program.h"
#include "programs/shared_places.h"

namespace quorvant::programs {

// The folders and names of the other listed programs and the program's own folders, read once
// when built (a scan or a clean builds one and asks it about every find). The folders it lists
// are remembered for its life: use it from one thread at a time.
class Ownership {
 public:
  // `program`: the one cleaned up after; every entry of the Uninstall views but the one its `key`
  // names is another program. `data_dir`: the data directory, which is nobody's folder. Their
  // folders (entry_folders) and the program's own count where they are drive paths and no shared
  // place; of its own, the icon's and uninstaller's folders only where no other program's folder
  // is, in or below them.
  Ownership(const Program& program, std::string_view data_dir, const SharedPlaces& places);

  // True when `location`, an install folder as an Uninstall entry names it (perhaps in quotes),
  // must not be used to find leftovers: it is no Windows path text or no drive path inside the
  // machine, or it is a shared place, lies in the data directory or above it, or equals or lies
  // above one of the other programs' folders.
  bool location_is_shared(std::string_view location) const;

  // The executable names (as collect_program_exes finds them) in the other programs' install
  // folders. Reads the folders.
  std::set<std::string> their_exes() const;

  // True when `name` (lower-cased, as the scan's names are) is one of the other programs' names:
  // their names as normalize_program_name gives them, generic ones aside.
  bool is_their_name(std::string_view name) const;

  // True when a registry key named `name` is another program's: its name, or the name of one of
  // its `subkeys`, lower-cased, is one of theirs.
  bool key_is_theirs(std::string_view name, const std::vector<std::string>& subkeys) const;

  // True when `accepts` takes one of the other programs' names.
  bool any_their_name(const std::function<bool(const std::string&)>& accepts) const;

  // True when the text (a command line, a value's data or name, a shortcut's target; variables
  // expanded) names a path in one of the other programs' folders deeper than any own folder it
  // names.
  bool text_is_theirs(std::string_view text) const;

  // True when the file or folder `path` is or holds one of the other programs' folders, lies in one
  // deeper than in any own folder, or is a shortcut (or a Start menu's folder of shortcuts, three
  // levels and 256 entries deep) whose target is theirs (text_is_theirs). Reads the disk.
  bool file_is_theirs(std::string_view path) const;

  // True when `text` names, as a whole file name after a backslash, one of `exes` at a path that
  // is an existing file outside the program's own folders: the executable there is another's,
  // whatever file of that name the program's folder held. Reads the disk.
  bool names_file_elsewhere(std::string_view text, const std::vector<std::string>& exes) const;

 private:
  struct Folder {
    std::string key;                // platform::file_name_key
    std::vector<std::string> texts; // folded forms a text may write it in
  };
  // The deepest of `folders` that the text (folded) names; 0 for none.
  static size_t deepest_named(const std::vector<Folder>& folders, const std::vector<std::string>& texts);
  static size_t deepest_holding(const std::vector<Folder>& folders, const std::string& key);
  bool shortcuts_are_theirs(const std::string& path, int levels, int& budget) const;
  bool shortcut_is_theirs(std::string_view path) const;
  // True when `path` (a drive path) is an existing regular file; a folder on its way that does not
  // list the next name proves it missing, each folder listed once.
  bool file_exists(const std::string& path) const;

  std::string data_dir_;               // its file_name_key
  const SharedPlaces& places_;
  std::vector<std::string> install_folders_;  // theirs, as written, when no shared place
  std::vector<std::string> start_menus_;      // the keys of the Start menus' Programs folders
  std::vector<Folder> theirs_;
  std::vector<Folder> own_;
  std::set<std::string> their_names_;
  mutable std::map<std::string, std::set<std::string>> listings_;  // folder as asked -> its folded names
};

// The folders an Uninstall entry names: its install folder, the folder of its icon and of its
// uninstaller's program, each as written (quotes and the icon's index dropped); "" for none.
std::vector<std::string> entry_folders(const Program& program);

}  // namespace quorvant::programs
