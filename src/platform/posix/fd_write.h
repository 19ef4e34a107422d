// Writing a whole buffer to a descriptor, for the POSIX implementations only.
#pragma once

#include <string_view>

namespace quorvant::platform::posix {

// Writes all of `bytes`, retrying short and interrupted writes; 0, or the failed write's errno.
int write_all(int fd, std::string_view bytes);

}  // namespace quorvant::platform::posix
