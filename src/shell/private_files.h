// Files the program starts or imports (a payload script or program, a setup program, a launcher
// it writes itself), written as the bytes it checked into a folder of their own that only this
// program writes, and held there until they are no longer needed. The program may run elevated
// while its data folder and TEMP are writable by the user's other processes: a file someone puts
// over the original after the check is never what starts.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script_file.h"

namespace quorvant::shell {

class PrivateFiles {
 public:
  PrivateFiles() = default;
  PrivateFiles(PrivateFiles&& other) noexcept;
  PrivateFiles& operator=(PrivateFiles&& other) noexcept;
  ~PrivateFiles();  // release()

  // A new, empty folder under a random name (platform::make_private_folder), so that copies of
  // the program running at the same time never share one. Error: the system's text.
  static std::expected<PrivateFiles, std::string> create();

  // Writes `bytes` as `relative` (a file name, or a path below the folder whose folders are made)
  // into the folder, flushed and held; returns its path. Error: the system's text. Not thread-safe.
  std::expected<std::string, std::string> add(std::string_view relative, std::string_view bytes);

  // True when every file added still holds exactly what was written: asked right before a start,
  // a false answer must start nothing.
  bool unchanged() const;

  // Leaves the files and the folder in place (a setup program that outlives this process).
  void keep();

  // Removes the files and the folder. Idempotent.
  void release();

  const std::string& folder() const { return folder_; }

 private:
  explicit PrivateFiles(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
  std::vector<platform::HeldScriptFile> files_;
};

// One file written into a new PrivateFiles folder, and its path there.
struct PrivateCopy {
  PrivateFiles files;
  std::string path;
};

// `bytes` as `relative` in a new folder (PrivateFiles::create, then add). Error: the system's text.
std::expected<PrivateCopy, std::string> private_copy(std::string_view relative, std::string_view bytes);

}  // namespace quorvant::shell
