#include "platform/unique_fd.h"

#include <cerrno>

#include "platform/posix/syscalls.h"

namespace quorvant::platform {

int UniqueFd::close_descriptor(int fd) {
  if (fd < 0) return 0;
  // Not retried on EINTR: Linux has closed the descriptor already, and its number may be reused.
  return posix::syscalls().close(fd) == 0 ? 0 : errno;
}

}  // namespace quorvant::platform
