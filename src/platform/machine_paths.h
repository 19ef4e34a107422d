// The rule by which the Windows stand-in acts on the machine's files: only on what lies inside its
// machine root.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::platform {

// The host path of `path` only when it names a place of the stand-in machine: an absolute drive
// path ("X:\...", also "\\?\X:\..." and "\??\X:\...", read as Windows reads it: ".." never above
// the drive's root, trailing dots and blanks of each name dropped, letter case ignored) that, with
// links followed (reached_host_path, dangling ones too), stays inside the machine root. Anything
// else (a host path, a relative, drive-relative or UNC path, a link leading out of the root, text
// that is no Windows path's text by is_valid_windows_path_text of file_names.h) is refused with
// "путь вне машины: " and the path. Thread-safe.
std::expected<std::filesystem::path, std::string> machine_host_path(std::string_view path);

// The host path the system reaches by `host`: every link on it followed, a dangling one too (a
// write through it creates its target), ".." taken after the link before it. Nothing for a
// relative path or links that loop. Thread-safe.
std::optional<std::filesystem::path> reached_host_path(const std::filesystem::path& host);

// Why a stand-in tool refuses a path; each tool answers with the message its Windows tool gives.
enum class PathRefusal {
  bad_name,  // no Windows path's text (is_valid_windows_path_text of file_names.h)
  network,   // a UNC path: the stand-in machine has no network shares
  outside,   // a device path, or a place outside the machine root (a link leading out)
};

// The one rule by which every stand-in tool reads a path it is given. `path` is Windows text,
// read relative to `cwd` (a host folder stand_in_host_path accepted, as stand_in_working_folder
// gives): drive paths, "\\?\" and "\??\" drive paths, drive-relative, root-relative ("\x", also
// "/x") and relative texts map into the machine root as machine_host_path maps them; "/" and "\"
// separate names alike. An absolute host path inside the machine root's drives is that drive
// path, and one inside a host folder the program lends (lent_host_paths_text) is that host path;
// nothing else ever names a host path. Thread-safe.
std::expected<std::filesystem::path, PathRefusal> stand_in_host_path(std::string_view path,
                                                                     const std::filesystem::path& cwd);

// The folder a stand-in tool starts in: the process's current folder when the rule accepts it,
// else the machine's "C:\Windows\System32". Thread-safe.
std::filesystem::path stand_in_working_folder();

// The host folders that the program running the stand-in lends to the machine, as a JSON array of
// host paths: LOCALAPPDATA and QUORVANT_DATA when they name host folders (a test's own folders),
// the program's folder when it holds the program's data ("tweaks\catalog.json"), and the
// program's own file. Its files live there while the machine's live in the root. A stand-in child inherits its parent's list unchanged (QUORVANT_LENT_PATHS), so a
// script cannot widen it by setting variables. Thread-safe.
std::string lent_host_paths_text();

// Where host path `host` lies, links and ".." resolved, among what the program lends the machine.
enum class LentPlace {
  none,          // nowhere the program lends
  folder,        // in a lent folder (and not the program's own file)
  program_file,  // the program's own file, which it lends as a file of its own
};
LentPlace lent_place(const std::filesystem::path& host);

}  // namespace quorvant::platform
