#include "platform/posix/fd_read.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "platform/posix/syscalls.h"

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

}  // namespace quorvant::platform::posix
