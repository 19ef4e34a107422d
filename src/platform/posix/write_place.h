// Where a file write lands, for the POSIX file functions: below a guarded folder (write_guard.h)
// the file's folder is opened name by name from the folder held since it was guarded, without
// following a link, and the write goes through that open folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/unique_fd.h"

namespace quorvant::platform::posix {

struct WritePlace {
  std::filesystem::path path;  // the path to write: `target` itself, or the file's name in the held folder
  std::filesystem::path target;  // what the caller asked to write, as messages name it
  UniqueFd folder;       // the file's folder, held open while `path` is used (guarded only)
  bool guarded = false;  // opens then add O_NOFOLLOW
};

// Whether the folders on the way that are missing are made (each a real folder, never through a link).
enum class MissingFolders { fail, make };

// The place of `target`. Error: the refusal of a refused guarded folder (at or below it), the link
// text of write_guard.h when a folder from the guarded one down is a link, else the system's text
// of the folder that could not be opened or made.
std::expected<WritePlace, std::string> write_place(const std::filesystem::path& target,
                                                   MissingFolders missing = MissingFolders::fail);

// The refusal of write_guard.h when `target` lies at or below a refused folder, else nothing.
std::expected<void, std::string> usable_path(const std::filesystem::path& target);

// The error of an open of `place` that failed with `error`: the link text when a guarded file is a link.
std::string write_failure(const WritePlace& place, int error);

// `target` opened with `flags` (which create or write) at its place, never through a link below a
// guarded folder. Error: write_place's, or write_failure's.
std::expected<UniqueFd, std::string> open_to_write(const std::filesystem::path& target, int flags);

// The link text of write_guard.h for `link`.
std::string link_text(const std::filesystem::path& link);

}  // namespace quorvant::platform::posix
