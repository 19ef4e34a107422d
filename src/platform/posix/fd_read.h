// Reading a whole descriptor, for the POSIX implementations only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace quorvant::platform::posix {

// Everything from the descriptor's position to its end, retrying interrupted reads; the errno of
// the read that failed, or EFBIG once more than `max_size` bytes came.
std::expected<std::string, int> read_all(int fd, std::uint64_t max_size = UINT64_MAX);

}  // namespace quorvant::platform::posix
