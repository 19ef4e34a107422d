// Where a file write lands, for the POSIX file functions: below a guarded folder (write_guard.h)
// the file's folder is opened name by name without following a link, and the write goes through
// that open folder.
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

// The place of `target`. Error: the link text of write_guard.h when a folder from the guarded one
// down is a link, else the system's text of the folder that could not be opened.
std::expected<WritePlace, std::string> write_place(const std::filesystem::path& target);

// The error of an open of `place` that failed with `error`: the link text when a guarded file is a link.
std::string write_failure(const WritePlace& place, int error);

}  // namespace quorvant::platform::posix
