// Files read or written piece by piece (downloads and copies of large files).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quorvant::platform {

// A file open for reading; closed with the object.
class InputFile {
 public:
  // Error: the system's text.
  static std::expected<InputFile, std::string> open(std::string_view path);
  InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();

  // Up to `size` bytes; 0 at the end. Error: the system's text.
  std::expected<size_t, std::string> read(char* buffer, size_t size);

 private:
  explicit InputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file created (or truncated) for writing; closed with the object.
class OutputFile {
 public:
  // Error: the system's text.
  static std::expected<OutputFile, std::string> create(std::string_view path);
  OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  // Writes all of `bytes`. Error: the system's text.
  std::expected<void, std::string> write(std::string_view bytes);
  // Flushes and closes; a failure to do so is the system's text.
  std::expected<void, std::string> close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quorvant::platform
