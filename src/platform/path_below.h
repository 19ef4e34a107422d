// A file named by a folder trusted as it is and the names below it, reached without following a
// link under that folder: for folders that the user's other processes can write.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quorvant::platform {

// A host path as a folder trusted as it is (`base`, links and all) and the names below it.
struct PathBelow {
  std::filesystem::path base;
  std::filesystem::path names;  // relative, at least one name; no "." or ".."
};

// The whole content of the regular file `path` names, reached following no link below its base:
// every folder between the base and the last name is opened by its name alone, and the file
// itself only when it is a regular file (a link, a pipe or a device in its place is refused, and
// a pipe never blocks the read) of at most `max_size` bytes (one that grows past them while it is
// read is refused too). Error: the system's text (for a link where a folder or the file must be,
// too), "не обычный файл" for anything else in the file's place, or "файл больше N байт".
// Changes nothing on disk. Thread-safe.
std::expected<std::string, std::string> read_file_below(const PathBelow& path, std::uint64_t max_size);

}  // namespace quorvant::platform
