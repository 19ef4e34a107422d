#include "platform/posix/fd_read.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/syscalls.h"
#include "platform/unique_fd.h"

namespace quorvant::platform::posix {

std::expected<std::string, int> read_all(int fd, std::uint64_t max_size) {
  const Syscalls& sys = syscalls();
  // Read straight into a string of the file's size (and more as it grows), not copied in through
  // a buffer and again each time the string outgrows itself: a catalog is megabytes.
  struct stat st;
  size_t size = sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  if (size > max_size) return std::unexpected(EFBIG);
  std::string out(size + 1, '\0');
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(std::max<size_t>(out.size() * 2, 65536));
    ssize_t n = sys.read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used > max_size) return std::unexpected(EFBIG);
  }
  out.resize(used);
  return out;
}

std::expected<std::string, int> read_regular_at(int dirfd, const char* name, std::uint64_t max_size) {
  // Non-blocking, so that a pipe in the file's place is refused instead of waited on.
  UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  struct stat st;
  if (syscalls().fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(NOT_REGULAR_FILE);
  return read_all(fd.get(), max_size);
}

}  // namespace quorvant::platform::posix
