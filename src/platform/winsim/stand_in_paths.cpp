#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/machine_paths.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

constexpr const char* LENT_VARIABLE = "QUORVANT_LENT_PATHS";

bool is_drive_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// "X:" at the start and, when `separator_too`, a separator after it.
bool starts_with_drive(std::string_view p, bool separator_too) {
  return p.size() >= (separator_too ? 3u : 2u) && is_drive_letter(p[0]) && p[1] == ':' &&
         (!separator_too || core::is_path_separator(p[2]));
}

bool lies_in(const fs::path& path, const fs::path& folder) {
  auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

std::vector<fs::path> lent_folders() {
  auto parsed = core::parse_json_strict(lent_host_paths_text(), LENT_VARIABLE);
  std::vector<fs::path> folders;
  if (!parsed || !parsed->is_array()) return folders;
  std::error_code ec;
  for (const Json& item : *parsed) {
    if (!item.is_string()) continue;
    fs::path folder = fs::weakly_canonical(item.get<std::string>(), ec).lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();  // "/x/" is "/x"
    // Never the whole host: a lent folder is some folder below its root.
    if (!ec && folder.is_absolute() && folder.has_relative_path()) folders.push_back(folder);
  }
  return folders;
}

// The absolute host path `host` when, with links (dangling ones too) and ".." resolved, it lies
// in a lent folder.
std::optional<fs::path> lent_host_path(const fs::path& host) {
  auto real = reached_host_path(host);
  if (!real) return std::nullopt;
  for (const fs::path& folder : lent_folders())
    if (lies_in(*real, folder)) return host.lexically_normal();
  return std::nullopt;
}

}  // namespace

LentPlace lent_place(const fs::path& host) {
  auto real = reached_host_path(fs::absolute(host));
  if (!real) return LentPlace::none;
  LentPlace place = LentPlace::none;
  for (const fs::path& lent : lent_folders()) {
    if (*real == lent && is_regular_file(lent.string())) return LentPlace::program_file;
    if (lies_in(*real, lent)) place = LentPlace::folder;
  }
  return place;
}

namespace {

std::expected<fs::path, PathRefusal> in_machine(const std::string& drive_path) {
  auto host = machine_host_path(drive_path);
  if (!host) return std::unexpected(PathRefusal::outside);
  return *host;
}

// The drive a root-relative path ("\x") names when the current folder has none.
std::string system_drive() {
  auto drive = get_env("SystemDrive");
  return drive && drive->size() == 2 && starts_with_drive(*drive, false) ? *drive : "C:";
}

// A path without a drive root, read against the current folder `cwd`.
std::expected<fs::path, PathRefusal> from_current_folder(const std::string& p, const fs::path& cwd) {
  std::string folder = windows_path_of(cwd);
  bool drive_cwd = core::is_windows_path(folder);
  if (starts_with_drive(p, false)) {  // "X:name": the current folder when it is on drive X
    bool same = drive_cwd && std::toupper(static_cast<unsigned char>(folder[0])) == std::toupper(static_cast<unsigned char>(p[0]));
    return in_machine(same ? folder + "\\" + p.substr(2) : p.substr(0, 2) + "\\" + p.substr(2));
  }
  if (p.starts_with('\\')) return in_machine((drive_cwd ? folder.substr(0, 2) : system_drive()) + p);
  if (drive_cwd) return in_machine(folder + "\\" + p);
  // A lent host folder: what is relative to it stays a host path only while it stays inside.
  std::string relative = p;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  if (auto lent = lent_host_path(cwd / relative)) return *lent;
  return std::unexpected(PathRefusal::outside);
}

}  // namespace

std::expected<fs::path, PathRefusal> stand_in_host_path(std::string_view path, const fs::path& cwd) {
  if (!is_valid_windows_path_text(path)) return std::unexpected(PathRefusal::bad_name);
  if (path.starts_with('/') && !path.starts_with("//")) {
    // A host path the program gave: a lent one, or one of the machine's own files by its host name.
    fs::path host{std::string(path)};
    if (auto lent = lent_host_path(host)) return *lent;
    if (std::string drive_path = windows_path_of(host); core::is_windows_path(drive_path)) return in_machine(drive_path);
  }
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  if (p.starts_with("\\\\?\\") || p.starts_with("\\??\\")) {
    std::string_view rest = std::string_view(p).substr(4);
    if (core::iequals_ascii(rest.substr(0, 4), "UNC\\")) return std::unexpected(PathRefusal::network);
    if (!starts_with_drive(rest, true)) return std::unexpected(PathRefusal::outside);
    return in_machine(p);
  }
  if (p.starts_with("\\\\"))
    return std::unexpected(p.starts_with("\\\\.\\") ? PathRefusal::outside : PathRefusal::network);
  if (starts_with_drive(p, true)) return in_machine(p);
  return from_current_folder(p, cwd);
}

fs::path stand_in_working_folder() {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (!ec) {
    std::string windows = windows_path_of(here);
    if (core::is_windows_path(windows) ? machine_host_path(windows).has_value() : lent_host_path(here).has_value())
      return here;
  }
  auto root = get_env("SystemRoot");
  std::string system32 = (root && core::is_windows_path(*root) ? *root : "C:\\Windows") + "\\System32";
  return machine_host_path(system32).value_or(host_path("C:\\"));
}

std::string lent_host_paths_text() {
  if (const char* given = std::getenv(LENT_VARIABLE)) return given;
  Json folders = Json::array();
  if (auto exe = current_exe_path()) {
    // The program's own file, and its folder when that holds the program's data (the portable
    // layout): a build folder is no place for a script to work in.
    fs::path folder = fs::path(*exe).parent_path();
    if (is_regular_file((folder / "tweaks" / "catalog.json").string())) folders.push_back(folder.string());
    folders.push_back(*exe);
  }
  for (const char* name : {"LOCALAPPDATA", "QUORVANT_DATA"})
    if (const char* value = std::getenv(name); value && value[0] == '/') folders.push_back(value);
  return folders.dump();
}

}  // namespace quorvant::platform
