// Reading a file in a folder that other processes can write (the data directory, the machine-wide
// folder) while the program may run elevated: what is planted there (a link to a file the user
// cannot read, a pipe that never answers, a device, a file of many gigabytes) is refused, never
// read as the program's own.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvant::platform {

// A record or setting file of the program's own is a few kilobytes; a megabyte leaves room for
// hundreds of fan profiles or a full avatar, and reading it costs milliseconds whatever is asked.
inline constexpr std::uint64_t RECORD_SIZE_LIMIT = 1 << 20;

enum class FileReadErrorKind {
  not_found,    // nothing of that name
  not_regular,  // a link, a folder, a pipe, a device: anything but a regular file
  too_large,    // a regular file of more than the limit
  failed,       // any other failure (no access, an I/O error)
};

struct FileReadError {
  FileReadErrorKind kind;
  std::string message;  // for people: the system's text, or why the file was refused
};

// The bytes of `path` when it is a regular file of at most `limit` bytes. A link in the file's own
// place is not followed, and the open never waits (a pipe without a writer, a device): what is no
// regular file is refused before a byte is read. A file that grows past `limit` while it is read
// is refused too, so the call reads at most `limit` + 1 bytes. Thread-safe; changes nothing.
std::expected<std::string, FileReadError> read_regular_file(std::string_view path, std::uint64_t limit);

}  // namespace quorvant::platform
