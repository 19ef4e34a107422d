#include "platform/shared_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/posix/unique_fd.h"

namespace quorvant::platform {
namespace {

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

std::expected<FileLock, std::string> FileLock::acquire(std::string_view lock_path, Mode mode) {
  UniqueFd fd = posix::open_fd(host_path(lock_path).c_str(), O_RDWR | O_CREAT);
  if (!fd) return std::unexpected(system_error_text(errno));
  while (::flock(fd.get(), mode == Mode::shared ? LOCK_SH : LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  return FileLock(std::move(fd));
}

std::expected<std::optional<FileLock>, std::string> FileLock::try_acquire(std::string_view lock_path, Mode mode) {
  UniqueFd fd = posix::open_fd(host_path(lock_path).c_str(), O_RDWR | O_CREAT);
  if (!fd) return std::unexpected(system_error_text(errno));
  while (::flock(fd.get(), (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
  return FileLock(std::move(fd));
}

std::expected<FileSnapshot, std::string> FileSnapshot::read(std::string_view path) {
  FileSnapshot snap;
  snap.fd_ = posix::open_fd(host_path(path).c_str(), O_RDONLY);
  if (!snap.fd_) return std::unexpected(system_error_text(errno));
  struct stat st {};
  if (::fstat(snap.fd_.get(), &st) != 0) return std::unexpected(system_error_text(errno));
  snap.identity_ = identity_of(st);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(snap.fd_.get(), buf, sizeof buf);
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
