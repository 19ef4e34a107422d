// A second process that holds a file's lock, as another copy of the program does while it appends
// or unpacks: util-linux's flock(1) takes the same flock(2) lock the program takes.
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
