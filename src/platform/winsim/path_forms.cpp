/*
 * Brings the spellings of a path to one canonical form. Drive paths are walked part by part: each
 * part is cleaned, replaced by its long name if it has one, and followed if it is a link, before
 * the next is added. Link targets on a drive go back through the same walk, with a count that
 * limits the depth. Other paths are left to the host's file system.
 */
#include "platform/path_forms.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/json.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/name_fold.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

// Bounds the recursion between link_target and drive_form. At the limit a link is treated as an
// ordinary name, so links that lead to each other end the walk instead of looping.
constexpr int MAX_LINKS = 32;

// The long form that shortnames.json gives for a short one ("C:\PROGRA~1" -> "C:\Program Files").
std::optional<std::string> long_name_of(const std::string& windows_path) {
  // Read again for each path part, so edits apply at once. A missing or malformed file, or one
  // with a repeated key, simply gives no long names.
  auto text = read_file((machine_root() / "shortnames.json").string());
  if (!text) return std::nullopt;
  auto names = core::parse_json_strict(*text, "shortnames.json", {core::DuplicateKeys::reject, nullptr, 8});
  if (!names || !names->is_object()) return std::nullopt;
  std::string wanted = fold_name(windows_path);
  for (auto it = names->begin(); it != names->end(); ++it)
    if (it.value().is_string() && fold_name(it.key()) == wanted) return it.value().get<std::string>();
  return std::nullopt;
}

std::string drive_form(std::string_view path, int links);

// Where the link at `host` leads, in its canonical form; nothing when `host` is no link.
std::optional<std::string> link_target(const fs::path& host, int links) {
  std::error_code ec;
  if (links >= MAX_LINKS || !fs::is_symlink(fs::symlink_status(host, ec))) return std::nullopt;
  fs::path target = fs::read_symlink(host, ec);
  if (ec) return std::nullopt;
  // A relative target counts from the folder that holds the link, not from the current directory.
  if (target.is_relative()) target = host.parent_path() / target;
  std::string windows = windows_path_of(target.lexically_normal());
  if (core::is_windows_path(windows)) return drive_form(windows, links + 1);
  return fs::weakly_canonical(target, ec).string();
}

std::string drive_form(std::string_view path, int links) {
  std::string p = core::strip_verbatim_prefix(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  // Needs a path that starts with a drive letter and colon; the letter is made upper-case and the
  // walk starts behind the colon.
  std::string out = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])))) + ":";
  size_t start = 2;
  while (start < p.size()) {
    size_t sep = std::min(p.find('\\', start), p.size());
    std::string part = p.substr(start, sep - start);
    start = sep + 1;
    // Windows drops a name's trailing dots and blanks: "Windows." and "Windows " are "Windows".
    if (part != "..")
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (part.empty()) continue;
    if (part == "..") {
      // At the bare drive there is no backslash to cut, so ".." stays at the root. Behind a link
      // it leads to the target's parent, because `out` already holds the target.
      if (size_t cut = out.rfind('\\'); cut != std::string::npos) out.erase(cut);
      continue;
    }
    std::string next = out + "\\" + part;
    // The parent is already in its long form here, so the keys of shortnames.json must spell it
    // that way. "C:\PROGRA~1\App" first becomes "C:\Program Files", and only then is "App" added.
    if (auto long_form = long_name_of(next)) next = *long_form;
    fs::path host = host_path(next);
    if (auto target = link_target(host, links)) {
      out = *target;
    } else {
      std::string found = windows_path_of(host);
      out = core::is_windows_path(found) ? found : next;
    }
  }
  // A path with no parts left is the drive root and needs its backslash: "c:\a\.." gives "C:\".
  return out.size() == 2 ? out + "\\" : out;
}

}  // namespace

std::string canonical_form(std::string_view path) {
  std::string_view drive = path.starts_with("\\??\\") ? path.substr(4) : path;  // the NT form of a drive path
  if (core::is_windows_path(drive)) return drive_form(drive, 0);
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(std::string(path)), ec);
  // weakly_canonical accepts a path whose last parts do not exist yet. If it fails, the path is
  // only tidied as text, without following links.
  fs::path p = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal().string() : p.string();
}

}  // namespace quorvant::platform
