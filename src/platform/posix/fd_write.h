// Writing a whole buffer to a descriptor, for the POSIX implementations only.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace quorvant::platform::posix {

// Writes all of `bytes`, retrying short and interrupted writes; 0, or the errno of the write that
// failed (EIO for one that accepted nothing). After a failure the bytes before it may have been written.
int write_all(int fd, std::string_view bytes);

// write_all with the system's text for its error.
std::expected<void, std::string> write_whole(int fd, std::string_view bytes);

// Appends `bytes` at the end of the file open on `fd`, whole or not at all: a failed write cuts
// the file back to its size before. With `own_line`, a file whose last byte is not a line feed (a
// crash cut its last line) gets one first, so that the bytes never join a fragment. The caller
// keeps other appenders out meanwhile. 0, or the errno of the step that failed.
int append_whole(int fd, std::string_view bytes, bool own_line);

// fsync(2) retried when interrupted; 0, or its errno.
int sync_all(int fd);

// Closes `fd` after a step that ended with `error` (0: none): that error, else the close's (0 when
// the close succeeded too).
int close_after(UniqueFd& fd, int error);

}  // namespace quorvant::platform::posix
