#include "programs/leftover_gate.h"

#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/machine_paths.h"
#include "platform/name_fold.h"
#include "platform/path_forms.h"
#include "programs/shared_places.h"

namespace quorvant::programs {
namespace {

constexpr std::string_view CONTAINERS[] = {"\\Programs", "\\LocalLow", "\\Desktop", "\\Start Menu\\Programs",
                                           "\\Common Files"};

// A program's launch cache, the one thing of the Windows folder that is the program's own.
bool in_prefetch_folder(const std::string& p) {
  auto root = platform::get_env("SystemRoot");
  return root && !root->empty() && p.starts_with(platform::file_name_key(*root) + platform::fold_name("\\Prefetch\\"));
}

// A program's shortcut or shortcut folder: an entry right in a Start menu's Programs folder (the
// Start menus' own folders among them are known folders).
bool start_menu_entry(const std::string& p) {
  for (const std::string& programs : start_menu_program_folders())
    if (core::parent_of(p) == platform::file_name_key(programs)) return true;
  return false;
}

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

bool file_leftover_allowed(std::string_view path, std::string_view data_dir) {
  if (!platform::is_valid_windows_path_text(path)) return false;  // a NUL would end the path early in a tool
  if (!platform::machine_host_path(path)) return false;             // only the machine's own files, never the host's
  std::string p = platform::file_name_key(path);
  std::string d = platform::file_name_key(data_dir);
  if (p == d || p.starts_with(d) || d.starts_with(p + "\\")) return false;
  if (is_known_folder(p)) return false;
  if (in_system_tree(p) && !in_prefetch_folder(p) && !start_menu_entry(p)) return false;
  for (std::string_view container : CONTAINERS)
    if (p.ends_with(platform::fold_name(container))) return false;
  return canonical(path);
}

void LeftoverList::add_leftover(std::string_view kind, std::string path, std::string what, bool checked) {
  if (!leftover_path_text_allowed(path)) return;
  if ((kind == "file" || kind == "folder") && !file_leftover_allowed(path, data_dir_)) return;
  for (const Leftover& item : items_)
    if (item.kind == kind && core::iequals_ascii(item.path, path)) return;
  items_.push_back({std::string(kind), std::move(path), std::move(what), checked});
}

}  // namespace quorvant::programs
