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

// fsync(2) retried when interrupted; 0, or its errno.
int sync_all(int fd);

// Closes `fd` after a step that ended with `error` (0: none): that error, else the close's (0 when
// the close succeeded too).
int close_after(UniqueFd& fd, int error);

}  // namespace quorvant::platform::posix
