// Files of the machine root that several processes share (the program and the stand-in tools):
// an advisory lock for writers, and a cheap test whether a cached read is still current.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvant::platform {

// An advisory lock on a lock file (created when missing), held until the object is destroyed.
// Locks of one process conflict with each other too, so threads may use it as well.
class FileLock {
 public:
  enum class Mode { shared, exclusive };

  // Blocks until the lock is granted. Error: the system's text.
  static std::expected<FileLock, std::string> acquire(std::string_view lock_path, Mode mode);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file read whole together with the identity of what was read. The file stays open, so a
// file that replaces it by rename can never look like the same file.
class FileSnapshot {
 public:
  FileSnapshot() = default;
  FileSnapshot(FileSnapshot&& other) noexcept;
  FileSnapshot& operator=(FileSnapshot&& other) noexcept;
  ~FileSnapshot();

  // Reads `path` whole. Error: the system's text (a missing file gives the not-found text).
  static std::expected<FileSnapshot, std::string> read(std::string_view path);

  const std::string& bytes() const { return bytes_; }

  // True while `path` still names the file that was read, unchanged in size and time.
  bool is_current(std::string_view path) const;

 private:
  int fd_ = -1;
  std::string bytes_;
  std::uint64_t size_ = 0;
  std::int64_t mtime_ns_ = 0;
};

}  // namespace quorvant::platform
