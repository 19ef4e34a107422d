#include "programs/leftover_gate.h"

#include <algorithm>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/machine_paths.h"
#include "platform/name_fold.h"
#include "platform/path_forms.h"

namespace quorvant::programs {
namespace {

constexpr std::string_view CONTAINERS[] = {"\\Programs", "\\LocalLow", "\\Desktop", "\\Start Menu\\Programs",
                                           "\\Common Files"};

bool canonical(std::string_view path) {
  std::string form = platform::canonical_form(path);
  auto trimmed = [](std::string_view s) {
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
    return s;
  };
  return platform::same_name(trimmed(form), trimmed(path));
}

}  // namespace

bool leftover_path_text_allowed(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    bool c1 = c == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) <= 0x9F;  // U+0080–U+009F
    if (c < 0x20 || c == 0x7F || c1) return false;
  }
  return true;
}

LeftoverGate::LeftoverGate(std::string_view data_dir) : data_dir_(platform::file_name_key(data_dir)) {
  // A program's launch cache, the one thing of the Windows folder that is the program's own.
  if (auto root = platform::get_env("SystemRoot"); root && !root->empty())
    prefetch_ = platform::file_name_key(*root) + platform::fold_name("\\Prefetch\\");
  for (const std::string& folder : start_menu_program_folders())
    start_menus_.push_back(platform::file_name_key(folder));
  for (std::string_view container : CONTAINERS) containers_.push_back(platform::fold_name(container));
}

bool LeftoverGate::allows_file(std::string_view path) const {
  if (!platform::is_valid_windows_path_text(path)) return false;  // a NUL would end the path early in a tool
  if (!platform::machine_host_path(path)) return false;             // only the machine's own files, never the host's
  std::string p = platform::file_name_key(path);
  const std::string& d = data_dir_;
  if (p == d || p.starts_with(d) || d.starts_with(p + "\\")) return false;
  if (places_.is_known_folder(p)) return false;
  // A program's shortcut or shortcut folder lies right in a Start menu's Programs folder (the Start
  // menus' own folders among them are known folders).
  bool start_menu_entry = std::ranges::find(start_menus_, core::parent_of(p)) != start_menus_.end();
  bool prefetch = !prefetch_.empty() && p.starts_with(prefetch_);
  if (places_.in_system_tree(p) && !prefetch && !start_menu_entry) return false;
  for (const std::string& container : containers_)
    if (p.ends_with(container)) return false;
  return canonical(path);
}

void LeftoverList::add_leftover(std::string_view kind, std::string path, std::string what, bool checked) {
  if (!leftover_path_text_allowed(path)) return;
  if ((kind == "file" || kind == "folder") && !gate_.allows_file(path)) return;
  for (const Leftover& item : items_)
    if (item.kind == kind && core::iequals_ascii(item.path, path)) return;
  items_.push_back({std::string(kind), std::move(path), std::move(what), checked});
}

}  // namespace quorvant::programs
