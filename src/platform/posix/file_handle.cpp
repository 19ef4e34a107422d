#include "platform/file_handle.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "platform/fs.h"
#include "platform/posix/fd_write.h"

namespace quorvant::platform {
namespace {

std::expected<FileHandle, std::string> failed() { return std::unexpected(system_error_text(errno)); }

}  // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

std::expected<FileHandle, std::string> FileHandle::open_write(std::string_view path, bool append) {
  int fd = ::open(host_path(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) return failed();
  return FileHandle(fd, true);
}

std::expected<std::optional<FileHandle>, std::string> FileHandle::create_new_for_append(std::string_view path) {
  int fd = ::open(host_path(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) return std::optional<FileHandle>();
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return std::optional<FileHandle>(FileHandle(fd, true));
}

std::expected<FileHandle, std::string> FileHandle::open_read(std::string_view path) {
  int fd = ::open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed();
  return FileHandle(fd, true);
}

std::expected<FileHandle, std::string> FileHandle::null_device(bool for_reading) {
  int fd = ::open("/dev/null", (for_reading ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
  if (fd < 0) return failed();
  return FileHandle(fd, true);
}

FileHandle FileHandle::standard_input() { return FileHandle(0, false); }
FileHandle FileHandle::standard_output() { return FileHandle(1, false); }
FileHandle FileHandle::standard_error() { return FileHandle(2, false); }

std::expected<void, std::string> FileHandle::write(std::string_view bytes) {
  if (int e = posix::write_all(fd_, bytes); e != 0) return std::unexpected(system_error_text(e));
  return {};
}

std::expected<size_t, std::string> FileHandle::read(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
}

}  // namespace quorvant::platform
