// Files of the machine root that several processes share (the program and the stand-in tools):
// an advisory lock for writers, and a cheap test whether a cached read is still current.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace quorvant::platform {

// How long a lock that another copy of the program holds is waited for before giving up. Every
// holder keeps its lock for one short step (an appended line, an unpacking), so a copy that holds
// one longer is stuck or hostile: the wait ends with a message instead of hanging the caller.
inline constexpr std::chrono::seconds LOCK_WAIT{30};

// The message of a lock on `path` that someone else held for all of LOCK_WAIT.
std::string lock_busy_text(std::string_view path);
// The message of a lock on `path` that cannot be used at all (a folder in the lock file's place,
// a folder where nothing can be created); `why` is the system's text.
std::string lock_unusable_text(std::string_view path, std::string_view why);

// An advisory lock on a lock file (created when missing), held until the object is destroyed.
// Locks of one process conflict with each other too, so threads may use it as well.
class FileLock {
 public:
  enum class Mode { shared, exclusive };

  // Waits up to LOCK_WAIT for the lock. Error: lock_busy_text when another holder kept it that
  // long, lock_unusable_text when the lock file cannot be opened or locked.
  static std::expected<FileLock, std::string> acquire(std::string_view lock_path, Mode mode);

  // Takes the lock only when no one else holds a conflicting one: nullopt when someone does.
  // Error: lock_unusable_text.
  static std::expected<std::optional<FileLock>, std::string> try_acquire(std::string_view lock_path, Mode mode);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

// Which file a name leads to and the version of it: two reads with equal identities read the same
// bytes as long as the file stays open (so its inode cannot be reused).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names now, by one stat; nullopt when there is none. Thread-safe.
std::optional<FileIdentity> file_identity(std::string_view path);

// A file read whole together with the identity of what was read. The file stays open, so a
// file that replaces it by rename can never look like the same file.
class FileSnapshot {
 public:
  FileSnapshot() = default;

  // Reads `path` whole. Error: the system's text (a missing file gives the not-found text).
  static std::expected<FileSnapshot, std::string> read(std::string_view path);

  const std::string& bytes() const { return bytes_; }

  // The identity of what was read; file_identity(path) equals it while `path` still names it unchanged.
  const FileIdentity& identity() const { return identity_; }

 private:
  UniqueFd fd_;
  std::string bytes_;
  FileIdentity identity_;
};

}  // namespace quorvant::platform
