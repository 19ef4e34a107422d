#include "platform/unbuffered_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/try.h"
#include "platform/fs.h"

namespace quorvant::platform {
namespace {

// Opens with O_DIRECT; a file system that refuses it (EINVAL) gets the same open without it.
std::expected<int, std::string> open_direct(std::string_view path, int flags) {
  std::string host = host_path(path).string();
  int fd = ::open(host.c_str(), flags | O_DIRECT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EINVAL) fd = ::open(host.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return fd;
}

}  // namespace

std::expected<UnbufferedFile, std::string> UnbufferedFile::create_write_through(std::string_view path) {
  return UnbufferedFile(TRY(open_direct(path, O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC)));
}

std::expected<UnbufferedFile, std::string> UnbufferedFile::open_write_through(std::string_view path) {
  return UnbufferedFile(TRY(open_direct(path, O_RDWR | O_CREAT | O_DSYNC)));
}

std::expected<UnbufferedFile, std::string> UnbufferedFile::open_read(std::string_view path) {
  return UnbufferedFile(TRY(open_direct(path, O_RDONLY)));
}

UnbufferedFile& UnbufferedFile::operator=(UnbufferedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UnbufferedFile::~UnbufferedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> UnbufferedFile::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::string> UnbufferedFile::read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
}

std::expected<void, std::string> UnbufferedFile::read_exact(std::span<std::byte> buffer) {
  while (!buffer.empty()) {
    const size_t got = TRY(read(buffer));
    if (got == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    buffer = buffer.subspan(got);
  }
  return {};
}

std::expected<void, std::string> UnbufferedFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(system_error_text(errno));
  return {};
}

std::expected<void, std::string> UnbufferedFile::flush() {
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
  return {};
}

}  // namespace quorvant::platform
