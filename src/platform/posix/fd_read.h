// Reading a whole descriptor, for the POSIX implementations only.
#pragma once

#include <expected>
#include <string>

namespace quorvant::platform::posix {

// Everything from the descriptor's position to its end, retrying interrupted reads; the errno of
// the read that failed.
std::expected<std::string, int> read_all(int fd);

}  // namespace quorvant::platform::posix
