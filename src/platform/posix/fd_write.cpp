#include "platform/posix/fd_write.h"

#include <cerrno>

#include "platform/fs.h"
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

std::expected<void, std::string> write_whole(int fd, std::string_view bytes) {
  if (int e = write_all(fd, bytes); e != 0) return std::unexpected(system_error_text(e));
  return {};
}

int sync_all(int fd) {
  while (syscalls().fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

int close_after(UniqueFd& fd, int error) {
  int closed = fd.close();
  return error != 0 ? error : closed;
}

}  // namespace quorvant::platform::posix
