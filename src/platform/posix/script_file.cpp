#include "platform/script_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/fs.h"
#include "platform/posix/fd_write.h"
#include "platform/posix/unique_fd.h"

namespace quorvant::platform {

HeldScriptFile::HeldScriptFile(HeldScriptFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), bytes_(std::move(other.bytes_)) {}

HeldScriptFile& HeldScriptFile::operator=(HeldScriptFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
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
  UniqueFd created = posix::open_fd(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!created) return std::unexpected(system_error_text(errno));
  const int fd = created.get();
  HeldScriptFile held(std::move(created), std::string(path), std::string(bytes));
  int error = posix::write_all(fd, bytes);
  if (error == 0) error = posix::sync_all(fd);
  if (error != 0) {
    held.release();
    return std::unexpected(system_error_text(error));
  }
  // Held for reading only from here on, as Windows would share it: a program cannot be started
  // while a descriptor open for writing exists.
  UniqueFd read_only = posix::open_fd(posix::descriptor_path(fd).c_str(), O_RDONLY);
  if (!read_only) {
    int e = errno;
    held.release();
    return std::unexpected(system_error_text(e));
  }
  held.fd_ = std::move(read_only);
  return held;
}

bool HeldScriptFile::unchanged() const {
  if (!fd_) return false;
  struct stat held {}, named {};
  if (::fstat(fd_.get(), &held) != 0 || ::lstat(host_path(path_).c_str(), &named) != 0) return false;
  if (!S_ISREG(named.st_mode) || held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  if (static_cast<size_t>(held.st_size) != bytes_.size()) return false;
  std::string now(bytes_.size(), '\0');
  size_t got = 0;
  while (got < now.size()) {
    ssize_t n = ::pread(fd_.get(), now.data() + got, now.size() - got, static_cast<off_t>(got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return now == bytes_;
}

void HeldScriptFile::keep() { fd_.reset(); }

void HeldScriptFile::release() {
  if (!fd_) return;
  // Only our own file goes: an entry someone put in its place is left to them.
  std::string host = host_path(path_).string();
  struct stat held {}, named {};
  bool ours = ::fstat(fd_.get(), &held) == 0 && ::lstat(host.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
              held.st_ino == named.st_ino;
  fd_.reset();
  if (ours) (void)::unlink(host.c_str());
}

}  // namespace quorvant::platform
