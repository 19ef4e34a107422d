// A file written for one run of a child process (a generated script, a downloaded program) and
// held until that child has started or ended, so that what runs is exactly what was written.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace quorvant::platform {

class HeldScriptFile {
 public:
  HeldScriptFile() = default;
  HeldScriptFile(HeldScriptFile&& other) noexcept;
  HeldScriptFile& operator=(HeldScriptFile&& other) noexcept;
  ~HeldScriptFile();  // release()

  // Removes whatever entry `path` names (a link itself, never its target), creates the file
  // exclusively with `bytes`, flushed to disk, and keeps it open for reading (on Windows with write
  // and delete sharing denied).
  // Error: the system's text; a file it created is removed again. Thread-safe for distinct paths.
  static std::expected<HeldScriptFile, std::string> create(std::string_view path, std::string_view bytes);

  // True when `path` still names the file this object created and it holds exactly the bytes
  // written: checked right before the child starts; a false answer must run nothing.
  bool unchanged() const;

  // Closes the file and removes it (a failure to remove is ignored). Idempotent.
  void release();

  // Closes the file and leaves it in place (a program kept after its run). Idempotent.
  void keep();

  const std::string& path() const { return path_; }

 private:
  HeldScriptFile(UniqueFd fd, std::string path, std::string bytes)
      : fd_(std::move(fd)), path_(std::move(path)), bytes_(std::move(bytes)) {}
  UniqueFd fd_;
  std::string path_;
  std::string bytes_;
};

}  // namespace quorvant::platform
