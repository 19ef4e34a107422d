// A benchmark program's scratch folder in the temporary directory, gone when the program exits.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/process.h"

namespace quorvant::bench {

class ScratchFolder {
 public:
  // Creates "quorvant-<tag>-<pid>" empty; a leftover of a crashed run with the same pid goes first.
  explicit ScratchFolder(std::string_view tag)
      : path_(std::filesystem::temp_directory_path() /
              ("quorvant-" + std::string(tag) + "-" + std::to_string(platform::current_pid()))) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_, ec);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The program's one scratch folder, created at the first call and removed at exit. Thread-safe.
inline const std::filesystem::path& scratch_folder() {
  static const ScratchFolder folder("bench");
  return folder.path();
}

}  // namespace quorvant::bench
