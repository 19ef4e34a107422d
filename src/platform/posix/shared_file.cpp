/*
 * Takes locks on lock files and reads whole files together with the identity they had when opened.
 * Both ways of taking a lock go through open_locked and differ in how long they wait and in how
 * they report a lock held elsewhere. The descriptor that carries the lock then moves into the
 * FileLock.
 */
#include "platform/shared_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/posix/fd_lock.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/write_place.h"

namespace quorvant::platform {
namespace {

// Combines device, inode, size and modification time in nanoseconds. A time of 5 s and 7 ns
// becomes 5'000'000'007.
FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Opens (creating it when missing) the lock file `lock_path`, locked within `wait`: nullopt when
// someone else held it all that time.
std::expected<std::optional<UniqueFd>, std::string> open_locked(std::string_view lock_path, FileLock::Mode mode,
                                                                 std::chrono::milliseconds wait) {
  auto opened = posix::open_to_write(host_path(lock_path), O_RDWR | O_CREAT);
  if (!opened) return std::unexpected(lock_unusable_text(lock_path, opened.error()));
  UniqueFd fd = std::move(*opened);
  int error = posix::lock_within(fd.get(), mode == FileLock::Mode::shared ? LOCK_SH : LOCK_EX, wait);
  // Running out of time is not an error at this level: acquire turns the empty value into the busy
  // text, try_acquire passes it on.
  if (error == EWOULDBLOCK) return std::nullopt;
  if (error != 0) return std::unexpected(lock_unusable_text(lock_path, system_error_text(error)));
  return std::optional<UniqueFd>(std::move(fd));
}

}  // namespace

std::string lock_busy_text(std::string_view path) {
  // The count is printed as seconds, so LOCK_WAIT has to stay a duration in seconds.
  return "другая копия программы занята файлом " + std::string(path) + ": он заблокирован дольше " +
         std::to_string(LOCK_WAIT.count()) + " с";
}

std::string lock_unusable_text(std::string_view path, std::string_view why) {
  return "блокировку " + std::string(path) + " нельзя использовать: " + std::string(why);
}

std::expected<FileLock, std::string> FileLock::acquire(std::string_view lock_path, Mode mode) {
  auto fd = open_locked(lock_path, mode, LOCK_WAIT);
  if (!fd) return std::unexpected(fd.error());
  if (!*fd) return std::unexpected(lock_busy_text(lock_path));
  return FileLock(std::move(**fd));
}

// With a wait of zero, a lock held elsewhere gives nullopt, while an unusable lock file is still
// an error.
std::expected<std::optional<FileLock>, std::string> FileLock::try_acquire(std::string_view lock_path, Mode mode) {
  auto fd = open_locked(lock_path, mode, std::chrono::milliseconds(0));
  if (!fd) return std::unexpected(fd.error());
  if (!*fd) return std::nullopt;
  return FileLock(std::move(**fd));
}

std::expected<FileSnapshot, std::string> FileSnapshot::read(std::string_view path) {
  FileSnapshot snap;
  snap.fd_ = posix::open_fd(host_path(path).c_str(), O_RDONLY);
  if (!snap.fd_) return std::unexpected(system_error_text(errno));
  struct stat st {};
  if (::fstat(snap.fd_.get(), &st) != 0) return std::unexpected(system_error_text(errno));
  // Taken from the open descriptor, not the path, so identity and bytes belong to the same file
  // even if the path is replaced meanwhile.
  snap.identity_ = identity_of(st);
  char buf[65536];
  for (;;) {
    // A read may return less than asked for, so only 0 counts as the end of the file.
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

// Follows symbolic links; a missing file and any other stat failure both give nullopt.
std::optional<FileIdentity> file_identity(std::string_view path) {
  struct stat st {};
  if (::stat(host_path(path).c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

}  // namespace quorvant::platform
