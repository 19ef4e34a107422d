// A lock named for the whole machine, shared by every process of every user on it: what a global
// named mutex is on Windows; on the stand-in, a locked file in the machine root's "locks" folder.
// It is released when its holder lets it go or ends, however it ends (a kill included).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shared_file.h"

namespace quorvant::platform {

class MachineLock {
 public:
  // Takes the lock `name` (ASCII letters, digits and "-") when no one holds it; nullopt when
  // someone does, this process included. Error: lock_unusable_text (shared_file.h). Thread-safe.
  static std::expected<std::optional<MachineLock>, std::string> try_acquire(std::string_view name);

 private:
  explicit MachineLock(FileLock lock) : lock_(std::move(lock)) {}
  FileLock lock_;  // released with it
};

}  // namespace quorvant::platform
