/*
 * Opens files and standard streams as FileHandle objects and moves bytes through them. The open
 * functions translate the path with host_path and pass the descriptor to opened(), which turns a
 * failed open into the system's error text. Standard streams take the borrowed() route instead.
 */
#include "platform/file_handle.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/try.h"
#include "platform/fs.h"
#include "platform/posix/fd_write.h"
#include "platform/posix/unique_fd.h"

namespace quorvant::platform {
std::expected<FileHandle, std::string> FileHandle::opened(UniqueFd fd) {
  // Relies on errno from the open just before, so no other call that may change it can come
  // between the two.
  if (!fd) return std::unexpected(system_error_text(errno));
  return FileHandle(std::move(fd));
}

FileHandle FileHandle::borrowed(int fd) {
  FileHandle handle;
  // Stores the bare number instead of a UniqueFd, so the handle takes no ownership of the stream.
  handle.borrowed_ = fd;
  return handle;
}

std::expected<FileHandle, std::string> FileHandle::open_write(std::string_view path, bool append) {
  // Appending keeps the old content and sends each write to the current end of the file; otherwise
  // the file is emptied as it is opened.
  return opened(posix::open_fd(host_path(path).c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC)));
}

std::expected<std::optional<FileHandle>, std::string> FileHandle::create_new_for_append(std::string_view path) {
  // O_EXCL makes the existence test and the creation one atomic step, so of several processes
  // racing for a name just one creates it. The others get an empty optional, which is not an
  // error.
  UniqueFd fd = posix::open_fd(host_path(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
  if (!fd && errno == EEXIST) return std::optional<FileHandle>();
  return TRY(opened(std::move(fd)));
}

std::expected<FileHandle, std::string> FileHandle::open_read(std::string_view path) {
  return opened(posix::open_fd(host_path(path).c_str(), O_RDONLY));
}

std::expected<FileHandle, std::string> FileHandle::null_device(bool for_reading) {
  return opened(posix::open_fd("/dev/null", for_reading ? O_RDONLY : O_WRONLY));
}

FileHandle FileHandle::standard_input() { return borrowed(0); }
FileHandle FileHandle::standard_output() { return borrowed(1); }
FileHandle FileHandle::standard_error() { return borrowed(2); }

std::expected<void, std::string> FileHandle::write(std::string_view bytes) {
  return posix::write_whole(fd(), bytes);
}

std::expected<void, std::string> FileHandle::append_line(std::string_view line) {
  if (int e = posix::append_whole(fd(), line, true); e != 0) return std::unexpected(system_error_text(e));
  return {};
}

std::expected<size_t, std::string> FileHandle::read(char* buffer, size_t size) {
  for (;;) {
    // One successful read is enough, so fewer than `size` bytes may come back before the end; 0
    // for a non-empty buffer means the end.
    ssize_t n = ::read(fd(), buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
}

}  // namespace quorvant::platform
