// Writing a whole buffer to a descriptor, for the POSIX implementations only.
#pragma once

#include <string_view>

namespace quorvant::platform::posix {

// Writes all of `bytes`, retrying short and interrupted writes; 0, or the errno of the write that
// failed (EIO for one that accepted nothing). After a failure the bytes before it may have been written.
int write_all(int fd, std::string_view bytes);

// fsync(2) retried when interrupted; 0, or its errno.
int sync_all(int fd);

}  // namespace quorvant::platform::posix
