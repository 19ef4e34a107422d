// The one gate every leftover passes: nothing that Windows, the user's standard folders or this
// program's data need is ever offered, and nothing is offered twice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "programs/leftover.h"
#include "programs/shared_places.h"

namespace quorvant::programs {

// True when `path` holds no NUL or other control character (U+0000–U+001F, U+007F–U+009F): a tool
// would read such a path only up to its NUL, and no Windows name holds one. Thread-safe.
bool leftover_path_text_allowed(std::string_view path);

// The gate for files and folders, with the places it protects read once when it is built (a scan
// or a clean builds one and asks it about every item). Immutable, so thread-safe once built.
class LeftoverGate {
 public:
  // `data_dir`: the data directory, which is never offered.
  explicit LeftoverGate(std::string_view data_dir);

  // True when a file or folder path may be offered: Windows path text
  // (platform::is_valid_windows_path_text) naming a drive path inside the machine
  // (platform::machine_host_path); not the data directory, below it or an ancestor of it; not a
  // drive root, a known user or system folder or an ancestor of one (SharedPlaces::is_known_folder);
  // at no depth in Windows' or Microsoft's trees (SharedPlaces::in_system_tree) but for the Windows
  // folder's Prefetch files and an entry right in a Start menu's Programs folder; not a generic
  // container ("\programs", "\desktop", ...); and already in its canonical form (no "..", "/",
  // "\\?\", trailing dot or blank, short name or link leading elsewhere; letter case and a trailing
  // backslash aside). Every comparison is the file system's own (platform::file_name_key): "Common
  // Fıles" is Common Files.
  bool allows_file(std::string_view path) const;

  const SharedPlaces& places() const { return places_; }

 private:
  SharedPlaces places_;
  std::string data_dir_;                  // its file_name_key
  std::string prefetch_;                  // the Windows folder's Prefetch folder's key and "\", or ""
  std::vector<std::string> start_menus_;  // the keys of the Start menus' Programs folders
  std::vector<std::string> containers_;   // the generic containers' endings, folded
};

// The scan's list of finds, in order.
class LeftoverList {
 public:
  explicit LeftoverList(const LeftoverGate& gate) : gate_(gate) {}

  // Appends the item unless its path holds a control character, the gate refuses a file or
  // folder, or an item of the same kind with the same path (ASCII letter case ignored) is there.
  void add_leftover(std::string_view kind, std::string path, std::string what, bool checked);

  std::vector<Leftover> take() { return std::move(items_); }

 private:
  const LeftoverGate& gate_;
  std::vector<Leftover> items_;
};

}  // namespace quorvant::programs
