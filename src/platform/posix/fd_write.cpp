/*
 * Turns single write, fsync and close calls into steps that either finish or report an errno.
 * write_all is the base: write_whole adds the error text, and append_whole adds a rollback to the
 * earlier file size.
 */
#include "platform/posix/fd_write.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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
    // A short write is normal: if 3 of 10 bytes were taken, the next round offers the other 7.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::expected<void, std::string> write_whole(int fd, std::string_view bytes) {
  if (int e = write_all(fd, bytes); e != 0) return std::unexpected(system_error_text(e));
  return {};
}

namespace {

// Whether the file's last byte ends a line (an empty file counts as ended).
bool file_ends_a_line(int fd, off_t size) {
  char last = '\n';
  return size == 0 || ::pread(fd, &last, 1, size - 1) != 1 || last == '\n';
}

}  // namespace

int append_whole(int fd, std::string_view bytes, bool own_line) {
  // The size is read before anything is written, because it is the point the file is cut back to
  // on failure.
  struct stat st {};
  if (syscalls().fstat(fd, &st) != 0) return errno;
  std::string text = own_line && !file_ends_a_line(fd, st.st_size) ? "\n" + std::string(bytes) : std::string(bytes);
  int error = write_all(fd, text);
  if (error != 0) (void)::ftruncate(fd, st.st_size);
  return error;
}

int sync_all(int fd) {
  while (syscalls().fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

int close_after(UniqueFd& fd, int error) {
  // Closes even after a failed step, so the descriptor is not left open; the earlier error takes
  // precedence.
  int closed = fd.close();
  return error != 0 ? error : closed;
}

}  // namespace quorvant::platform::posix
