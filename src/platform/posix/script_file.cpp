#include "platform/script_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/fs.h"
#include "platform/posix/fd_write.h"

namespace quorvant::platform {

HeldScriptFile::HeldScriptFile(HeldScriptFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), bytes_(std::move(other.bytes_)) {}

HeldScriptFile& HeldScriptFile::operator=(HeldScriptFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

HeldScriptFile::~HeldScriptFile() { release(); }

std::expected<HeldScriptFile, std::string> HeldScriptFile::create(std::string_view path, std::string_view bytes) {
  std::string host = host_path(path).string();
  // unlink removes a planted link itself; a folder of that name makes the create below fail.
  if (::unlink(host.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
    return std::unexpected(system_error_text(errno));
  int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  HeldScriptFile held(fd, std::string(path), std::string(bytes));
  int error = posix::write_all(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error != 0) {
    held.release();
    return std::unexpected(system_error_text(error));
  }
  // Held for reading only from here on, as Windows would share it: a program cannot be started
  // while a descriptor open for writing exists.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  int read_only = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (read_only < 0) {
    int e = errno;
    held.release();
    return std::unexpected(system_error_text(e));
  }
  ::close(std::exchange(held.fd_, read_only));
  return held;
}

bool HeldScriptFile::unchanged() const {
  if (fd_ < 0) return false;
  struct stat held {}, named {};
  if (::fstat(fd_, &held) != 0 || ::lstat(host_path(path_).c_str(), &named) != 0) return false;
  if (!S_ISREG(named.st_mode) || held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  if (static_cast<size_t>(held.st_size) != bytes_.size()) return false;
  std::string now(bytes_.size(), '\0');
  size_t got = 0;
  while (got < now.size()) {
    ssize_t n = ::pread(fd_, now.data() + got, now.size() - got, static_cast<off_t>(got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return now == bytes_;
}

void HeldScriptFile::keep() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void HeldScriptFile::release() {
  if (fd_ < 0) return;
  // Only our own file goes: an entry someone put in its place is left to them.
  std::string host = host_path(path_).string();
  struct stat held {}, named {};
  bool ours = ::fstat(fd_, &held) == 0 && ::lstat(host.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
              held.st_ino == named.st_ino;
  ::close(std::exchange(fd_, -1));
  if (ours) (void)::unlink(host.c_str());
}

}  // namespace quorvant::platform
