// Opening descriptors for the POSIX implementations, each into its owner at once.
#pragma once

#include <sys/types.h>

#include "platform/unique_fd.h"

namespace quorvant::platform::posix {

using platform::UniqueFd;

// `path` opened with `flags` and close-on-exec (a file it creates gets `mode`); none, with errno
// set, when the open fails.
UniqueFd open_fd(const char* path, int flags, mode_t mode = 0644);

}  // namespace quorvant::platform::posix
