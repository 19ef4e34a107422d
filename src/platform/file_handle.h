// Open files that stand in for a console's streams: written and read directly, without
// buffering, and handed to children as their standard streams (Stdio::handle).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::platform {

class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();

  // Creates or truncates `path` (or appends to it) for writing. Error: the system's text.
  static std::expected<FileHandle, std::string> open_write(std::string_view path, bool append);
  // Creates `path` for appending only when no file of that name exists: nothing when the name is
  // taken. Error: the system's text.
  static std::expected<std::optional<FileHandle>, std::string> create_new_for_append(std::string_view path);
  static std::expected<FileHandle, std::string> open_read(std::string_view path);
  // The null device (NUL).
  static std::expected<FileHandle, std::string> null_device(bool for_reading);
  // This process's own standard streams; not closed by the object.
  static FileHandle standard_input();
  static FileHandle standard_output();
  static FileHandle standard_error();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Writes all of `bytes` at once. Error: the system's text.
  std::expected<void, std::string> write(std::string_view bytes);
  // Up to `size` bytes; 0 at the end. Error: the system's text.
  std::expected<size_t, std::string> read(char* buffer, size_t size);

 private:
  FileHandle(int fd, bool owned) : fd_(fd), owned_(owned) {}
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace quorvant::platform
