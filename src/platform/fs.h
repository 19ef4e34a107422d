// Files and folders. Every function takes path text of either kind: "X:\..." maps to the machine
// root's folder of drive X, any other absolute path is a host path used as it is.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::platform {

// The host path that `path` names. Backslashes separate folders in either kind, as on Windows.
std::filesystem::path host_path(std::string_view path);

// The Windows text of a host path: "X:\..." inside the machine root's folder of drive X, else the
// host path as it is.
std::string windows_path_of(const std::filesystem::path& host);

// Every function below takes a path at or below a folder that write_guard.h refused as holding
// nothing: the tests answer false, the others fail with the refusal.

bool path_exists(std::string_view path);
bool is_directory(std::string_view path);
bool is_regular_file(std::string_view path);

// Whole-file read; the error is the system's text. Changes nothing on disk.
std::expected<std::string, std::string> read_file(std::string_view path);

// The writers below loop until every byte is written (short and interrupted writes continue where
// they stopped) or a call fails; a failure is the system's text of the first call that failed,
// the final close included, and each says what it leaves on disk.

// Writes `bytes` to a temporary sibling, flushes it to disk and renames it over `path`,
// so readers see the old file or the new one, never a part. A failure leaves `path` as it was
// and removes the temporary sibling.
std::expected<void, std::string> write_file_atomic(std::string_view path, std::string_view bytes);

// Writes `bytes` to what `path` names: a symbolic link is followed; a regular file (or none) is replaced
// atomically as by write_file_atomic keeping its mode (a read-only one is refused); anything else
// (a pipe, a device) is opened and written as it is, never replaced. A failure leaves a regular
// file as it was; a pipe or device may have taken the bytes before the failed write.
std::expected<void, std::string> write_file_through(std::string_view path, std::string_view bytes);

// Writes `bytes` like write_file_atomic, but only as a new file: false (and nothing written)
// when `path` exists already, even if it appears while the data is written. A failure leaves no
// file at `path` and no temporary sibling.
std::expected<bool, std::string> write_new_file_atomic(std::string_view path, std::string_view bytes);

// Creates or replaces `path` with `bytes`, without flushing: for files inside a folder that a
// later rename publishes. A failure may leave `path` truncated or holding the first part of `bytes`.
std::expected<void, std::string> write_file(std::string_view path, std::string_view bytes);

// Every writer below honours write_guard.h: below a guarded folder it follows no link.

// Appends `bytes` at the end of the file, created when missing, under a lock that every appender
// of the program and its stand-ins takes, waited for at most LOCK_WAIT (shared_file.h; then
// lock_busy_text). A failure (a full disk, a short write) cuts the file back to its size before:
// the bytes are written whole or not at all.
std::expected<void, std::string> append_to_file(std::string_view path, std::string_view bytes);

// Appends `line` (ending in a line feed) to a file of lines as append_to_file does, on a line of
// its own: a file whose end is not a line feed (a crash cut its last line) gets one first, so a
// line never joins a fragment.
std::expected<void, std::string> append_line(std::string_view path, std::string_view line);

// Below a guarded folder (write_guard.h) the folders, renames and deletes below follow no link
// either: a link in place of a folder on the way fails them with the link text; one in the last
// place is renamed or deleted itself, and create_directories fails on it.
std::expected<void, std::string> create_directories(std::string_view path);
// Creates the one folder `path` (its parent must exist): false when something is there already,
// so that of two callers racing for one name exactly one gets true. The error is the system's text.
std::expected<bool, std::string> create_new_directory(std::string_view path);
// A folder made anew for files that only this program (running elevated) may write, so that what
// it checked there stays what it checked: "<SystemRoot>\Temp\<name>" (on Windows with an access
// list of Administrators and SYSTEM alone; here mode 0700), whatever was there removed first.
// Error: the system's text (the already-exists text when a folder came back before it was made).
std::expected<std::string, std::string> make_private_folder(std::string_view name);
std::expected<void, std::string> rename_path(std::string_view from, std::string_view to);
std::expected<void, std::string> remove_file(std::string_view path);
std::expected<void, std::string> remove_all(std::string_view path);
// Copies `from` over `to`. A failure may leave `to` holding part of `from`.
std::expected<void, std::string> copy_file(std::string_view from, std::string_view to);
std::expected<std::uint64_t, std::string> file_size(std::string_view path);

// The absolute form of an existing `path` with every link and "." or ".." resolved.
std::expected<std::string, std::string> canonical_path(std::string_view path);

struct DirEntry {
  std::string name;
  bool is_directory;
};
// The entries of a folder, sorted by name.
std::expected<std::vector<DirEntry>, std::string> list_directory(std::string_view path);

// The system's text for an error number, as the platform reports it.
std::string system_error_text(int code);

}  // namespace quorvant::platform
