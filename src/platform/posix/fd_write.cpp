#include "platform/posix/fd_write.h"

#include <cerrno>

#include "platform/posix/syscalls.h"

namespace quorvant::platform::posix {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = syscalls().write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: looping again would spin
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int sync_all(int fd) {
  while (syscalls().fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

}  // namespace quorvant::platform::posix
