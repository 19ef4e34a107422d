// Files read and written past the system's file cache, to measure the drive itself. Every
// transfer must use a buffer aligned to UNBUFFERED_ALIGNMENT and a size that is a multiple of it.
// The file is shared for reading, writing and deleting while it is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace quorvant::platform {

inline constexpr std::size_t UNBUFFERED_ALIGNMENT = 4096;

// An open unbuffered file; closed with the object. Opened by path for files whose path no one else
// can change; a scratch file in a folder that others can write is ScratchFile's (scratch_file.h).
class UnbufferedFile {
 public:
  // Creates or truncates `path` for writing through to the drive (no cache, write-through).
  // Where the file system cannot bypass its cache, the cache is used. Error: the system's text.
  static std::expected<UnbufferedFile, std::string> create_write_through(std::string_view path);
  // Opens `path` for reading and writing through to the drive, creating it when missing and
  // keeping an existing file's content (OPEN_ALWAYS). Cache fallback as above. Error: the
  // system's text.
  static std::expected<UnbufferedFile, std::string> open_write_through(std::string_view path);
  // Opens an existing `path` for reading, bypassing the cache where the file system can.
  // Error: the system's text.
  static std::expected<UnbufferedFile, std::string> open_read(std::string_view path);

  // Writes all of `bytes`, retrying short writes and interrupted calls. Error: the system's text.
  std::expected<void, std::string> write_all(std::span<const std::byte> bytes);
  // Reads up to `buffer.size()` bytes; 0 at the end of the file. Error: the system's text.
  std::expected<std::size_t, std::string> read(std::span<std::byte> buffer);
  // Reads exactly `buffer.size()` bytes; "failed to fill whole buffer" when the file ends first.
  // Error otherwise: the system's text.
  std::expected<void, std::string> read_exact(std::span<std::byte> buffer);
  // Moves the file position to `offset` bytes from the start. Error: the system's text.
  std::expected<void, std::string> seek(std::uint64_t offset);
  // Waits until everything written has reached the drive. Error: the system's text.
  std::expected<void, std::string> flush();

 private:
  explicit UnbufferedFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace quorvant::platform
