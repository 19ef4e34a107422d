// Open files that stand in for a console's streams: written and read directly, without
// buffering, and handed to children as their standard streams (Stdio::handle).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace quorvant::platform {

class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(FileHandle&& other) noexcept
      : owned_(std::move(other.owned_)), borrowed_(std::exchange(other.borrowed_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    owned_ = std::move(other.owned_);
    borrowed_ = std::exchange(other.borrowed_, -1);
    return *this;
  }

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

  bool is_open() const { return fd() >= 0; }
  int fd() const { return owned_ ? owned_.get() : borrowed_; }

  // Writes all of `bytes`, continuing after short and interrupted writes. Error: the system's text
  // (the bytes before the failed write may have been written).
  std::expected<void, std::string> write(std::string_view bytes);
  // Appends `line` (ending in a line feed) to a file opened for appending, on a line of its own and
  // whole or not at all, as platform::append_line does (without its lock: the handle's owner is the
  // one writer). Error: the system's text; the file is then as it was before the call.
  std::expected<void, std::string> append_line(std::string_view line);
  // Up to `size` bytes; 0 at the end. Error: the system's text.
  std::expected<size_t, std::string> read(char* buffer, size_t size);

 private:
  explicit FileHandle(UniqueFd owned) : owned_(std::move(owned)) {}
  static FileHandle borrowed(int fd);
  // A handle owning `fd`; error: the system's text of the open that failed (errno).
  static std::expected<FileHandle, std::string> opened(UniqueFd fd);
  UniqueFd owned_;     // the descriptor when the object closes it
  int borrowed_ = -1;  // else one of this process's standard streams, never closed here
};

}  // namespace quorvant::platform
