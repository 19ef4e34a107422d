/*
 * Reads a file below a base folder without following links under it: hold_parent reaches the
 * folder, then the last name is opened relative to that descriptor.
 */
#include "platform/path_below.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "platform/posix/fd_read.h"
#include "platform/posix/held_parent.h"
#include "platform/posix/syscalls.h"

namespace quorvant::platform {

std::expected<std::string, std::string> read_file_below(const PathBelow& path, std::uint64_t max_size) {
  auto held = posix::hold_parent(path);
  if (!held) return std::unexpected(system_error_text(held.error()));
  // Non-blocking, so that a pipe in the file's place is refused instead of waited on.
  UniqueFd fd(::openat(held->folder.get(), held->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(system_error_text(errno));
  struct stat st;
  // The type is taken from the open descriptor, so the file checked is the file read even if the
  // name is replaced meanwhile.
  if (posix::syscalls().fstat(fd.get(), &st) != 0) return std::unexpected(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("не обычный файл");
  auto bytes = posix::read_all(fd.get(), max_size);
  // EFBIG from read_all means the limit was passed; it gets a text that names the limit.
  if (!bytes && bytes.error() == EFBIG) return std::unexpected("файл больше " + std::to_string(max_size) + " байт");
  if (!bytes) return std::unexpected(system_error_text(bytes.error()));
  return std::move(*bytes);
}

}  // namespace quorvant::platform
