// A second process that holds a file's lock, as another copy of the program does while it appends
// or unpacks: the test program hold_lock takes it through the program's own FileLock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/process.h"

namespace quorvant::testing {

class LockHolder {
 public:
  // Starts the holder on `path` (created when missing) and returns once it holds the lock.
  // Error: why it does not.
  static std::expected<LockHolder, std::string> hold(const std::filesystem::path& path);

  LockHolder(LockHolder&&) = default;
  LockHolder& operator=(LockHolder&&) = default;
  // Ends the holder, which lets the lock go.
  ~LockHolder();

 private:
  explicit LockHolder(platform::Process process) : process_(std::move(process)) {}
  platform::Process process_;
};

}  // namespace quorvant::testing
