// Opening descriptors for the POSIX implementations, each into its owner at once.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace quorvant::platform::posix {

using platform::UniqueFd;

// `path` opened with `flags` and close-on-exec (a file it creates gets `mode`); none, with errno
// set, when the open fails.
UniqueFd open_fd(const char* path, int flags, mode_t mode = 0644);

// The path that names what descriptor `fd` has open, whatever its own name leads to by now.
std::string descriptor_path(int fd);

}  // namespace quorvant::platform::posix
