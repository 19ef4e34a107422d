#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>

#include "platform/posix/syscalls.h"
#include "platform/posix/unique_fd.h"

namespace quorvant::platform {

int UniqueFd::close_descriptor(int fd) {
  if (fd < 0) return 0;
  // Not retried on EINTR: Linux has closed the descriptor already, and its number may be reused.
  return posix::syscalls().close(fd) == 0 ? 0 : errno;
}

namespace posix {

UniqueFd open_fd(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = syscalls().open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
  }
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace posix
}  // namespace quorvant::platform
