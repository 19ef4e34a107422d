// Reading a whole descriptor, for the POSIX implementations only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace quorvant::platform::posix {

// Everything from the descriptor's position to its end, retrying interrupted reads; the errno of
// the read that failed, or EFBIG once more than `max_size` bytes came.
std::expected<std::string, int> read_all(int fd, std::uint64_t max_size = UINT64_MAX);

// Returned for what is no regular file (a folder, a pipe, a device) in the place read.
inline constexpr int NOT_REGULAR_FILE = -1;

// The whole of the regular file `name` in folder `dirfd` (AT_FDCWD: `name` is a path) when it has
// at most `max_size` bytes. A link in its place is not followed (ELOOP) and the open never waits
// for the other side of a pipe or device (NOT_REGULAR_FILE); EFBIG for a larger file, else errno.
std::expected<std::string, int> read_regular_at(int dirfd, const char* name, std::uint64_t max_size);

}  // namespace quorvant::platform::posix
