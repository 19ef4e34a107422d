/*
 * Reads a whole file into memory under a size limit and refuses a final link, a folder, a pipe or
 * a device. The type and size checks use the opened descriptor, not the path, so the file tested
 * is the file read. The size from fstat gives an early refusal and the first buffer, while the
 * read loop counts the bytes that really arrive.
 */
#include "platform/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "platform/posix/syscalls.h"
#include "platform/posix/unique_fd.h"

namespace quorvant::platform {
namespace {

std::unexpected<FileReadError> read_refused(FileReadErrorKind kind, std::string message) {
  return std::unexpected(FileReadError{kind, std::move(message)});
}

std::unexpected<FileReadError> read_failed(int code) {
  // O_NOFOLLOW meets a link in the file's place as ELOOP.
  FileReadErrorKind kind = code == ENOENT || code == ENOTDIR ? FileReadErrorKind::not_found
                           : code == ELOOP                   ? FileReadErrorKind::not_regular
                                                             : FileReadErrorKind::failed;
  return read_refused(kind, system_error_text(code));
}

std::string limit_text(std::uint64_t limit) { return "файл больше " + std::to_string(limit) + " байт"; }

}  // namespace

std::expected<std::string, FileReadError> read_regular_file(std::string_view path, std::uint64_t limit) {
  const posix::Syscalls& sys = posix::syscalls();
  // O_NONBLOCK: opening a pipe or a device never waits for the other side.
  posix::UniqueFd fd = posix::open_fd(host_path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!fd) return read_failed(errno);
  struct stat st;
  if (sys.fstat(fd.get(), &st) != 0) return read_failed(errno);
  if (!S_ISREG(st.st_mode)) return read_refused(FileReadErrorKind::not_regular, "не обычный файл");
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return read_refused(FileReadErrorKind::too_large, limit_text(limit));
  // One byte beyond the limit tells a file that grew past it.
  std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t used = 0;
  for (;;) {
    // A file of 10 bytes starts with an 11-byte buffer, so the read that reports the end still has
    // room and nothing grows. A file that reports size 0 but has content grows from one byte.
    if (used == out.size()) {
      if (used > limit) return read_refused(FileReadErrorKind::too_large, limit_text(limit));
      // Growth doubles, with a floor of 4096 and a ceiling of limit + 1: under a limit of 5000, 11
      // bytes become 4096, then 5001.
      out.resize(static_cast<size_t>(std::min<std::uint64_t>(limit + 1, std::max<size_t>(out.size() * 2, 4096))));
    }
    ssize_t n = sys.read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed(errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > limit) return read_refused(FileReadErrorKind::too_large, limit_text(limit));
  out.resize(used);
  return out;
}

}  // namespace quorvant::platform
