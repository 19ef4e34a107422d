#include "programs/leftover_gate.h"

#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine_paths.h"
#include "platform/path_forms.h"
#include "programs/shared_places.h"

namespace quorvant::programs {
namespace {

constexpr std::string_view CONTAINERS[] = {"\\programs", "\\locallow", "\\desktop", "\\start menu\\programs",
                                           "\\common files"};

bool in_windows_folder(const std::string& p) {
  auto root = platform::get_env("SystemRoot");
  if (!root || root->empty()) return false;
  std::string w = comparable_path(*root);
  return (p == w || p.starts_with(w + "\\")) && !p.starts_with(w + "\\prefetch\\");
}

bool canonical(std::string_view path) {
  std::string form = platform::canonical_form(path);
  auto trimmed = [](std::string_view s) {
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
    return s;
  };
  return core::iequals_name(trimmed(form), trimmed(path));
}

}  // namespace

bool file_leftover_allowed(std::string_view path, std::string_view data_dir) {
  if (!platform::machine_host_path(path)) return false;  // only the machine's own files, never the host's
  std::string p = comparable_path(path);
  std::string d = comparable_path(data_dir);
  if (p == d || p.starts_with(d) || d.starts_with(p + "\\")) return false;
  if (in_windows_folder(p) || is_known_folder(p)) return false;
  for (std::string_view container : CONTAINERS)
    if (p.ends_with(container)) return false;
  return canonical(path);
}

void LeftoverList::add_leftover(std::string_view kind, std::string path, std::string what, bool checked) {
  if ((kind == "file" || kind == "folder") && !file_leftover_allowed(path, data_dir_)) return;
  for (const Leftover& item : items_)
    if (item.kind == kind && core::iequals_ascii(item.path, path)) return;
  items_.push_back({std::string(kind), std::move(path), std::move(what), checked});
}

}  // namespace quorvant::programs
