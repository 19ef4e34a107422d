#include "platform/shared_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/fs.h"

namespace quorvant::platform {
namespace {

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

std::expected<FileLock, std::string> FileLock::acquire(std::string_view lock_path, Mode mode) {
  int fd = ::open(host_path(lock_path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  while (::flock(fd, mode == Mode::shared ? LOCK_SH : LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return std::unexpected(system_error_text(e));
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

FileSnapshot::FileSnapshot(FileSnapshot&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      bytes_(std::move(other.bytes_)),
      identity_(other.identity_) {}

FileSnapshot& FileSnapshot::operator=(FileSnapshot&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    bytes_ = std::move(other.bytes_);
    identity_ = other.identity_;
  }
  return *this;
}

FileSnapshot::~FileSnapshot() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileSnapshot, std::string> FileSnapshot::read(std::string_view path) {
  FileSnapshot snap;
  snap.fd_ = ::open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (snap.fd_ < 0) return std::unexpected(system_error_text(errno));
  struct stat st {};
  if (::fstat(snap.fd_, &st) != 0) return std::unexpected(system_error_text(errno));
  snap.identity_ = identity_of(st);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(snap.fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (n == 0) break;
    snap.bytes_.append(buf, static_cast<size_t>(n));
  }
  return snap;
}

std::optional<FileIdentity> file_identity(std::string_view path) {
  struct stat st {};
  if (::stat(host_path(path).c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

}  // namespace quorvant::platform
