#include "platform/posix/fd_write.h"

#include <cerrno>
#include <unistd.h>

namespace quorvant::platform::posix {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace quorvant::platform::posix
