#include "platform/file_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fs.h"

namespace quorvant::platform {

std::expected<InputFile, std::string> InputFile::open(std::string_view path) {
  int fd = ::open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return InputFile(fd);
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<size_t, std::string> InputFile::read(char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd_, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error_text(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

std::expected<OutputFile, std::string> OutputFile::create(std::string_view path) {
  int fd = ::open(host_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return OutputFile(fd);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error_text(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  bool synced = ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && synced) err = errno, synced = false;
  if (!synced) return std::unexpected(system_error_text(err));
  return {};
}

}  // namespace quorvant::platform
