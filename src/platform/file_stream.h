// Files read or written piece by piece (downloads and copies of large files).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace quorvant::platform {

// A file open for reading; closed with the object.
class InputFile {
 public:
  // Error: the system's text, or the refusal of a folder write_guard.h refused.
  static std::expected<InputFile, std::string> open(std::string_view path);

  // Up to `size` bytes; 0 at the end. Error: the system's text.
  std::expected<size_t, std::string> read(char* buffer, size_t size);

 private:
  explicit InputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// A file created (or truncated) for writing; closed with the object.
class OutputFile {
 public:
  // Below a guarded folder (write_guard.h) no link is followed, the file's own place included
  // (the link text). Error: the system's text.
  static std::expected<OutputFile, std::string> create(std::string_view path);

  // Writes all of `bytes`, continuing after short and interrupted writes. Error: the system's text
  // (the bytes before the failed write may have been written).
  std::expected<void, std::string> write(std::string_view bytes);
  // Flushes and closes (closed even when the flush fails); a failure to do so is the system's text.
  std::expected<void, std::string> close();

 private:
  explicit OutputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace quorvant::platform
