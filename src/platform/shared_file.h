// Files of the machine root that several processes share (the program and the stand-in tools):
// an advisory lock for writers, and a cheap test whether a cached read is still current.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace quorvant::platform {

// An advisory lock on a lock file (created when missing), held until the object is destroyed.
// Locks of one process conflict with each other too, so threads may use it as well.
class FileLock {
 public:
  enum class Mode { shared, exclusive };

  // Blocks until the lock is granted. Error: the system's text.
  static std::expected<FileLock, std::string> acquire(std::string_view lock_path, Mode mode);

  // Takes the lock only when no one else holds a conflicting one: nullopt when someone does.
  // Error: the system's text.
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
