// Counting this test process's open descriptors, for tests that check nothing is left open.
#pragma once

#include <filesystem>

namespace quorvant::platform {

// The descriptors this process has open (the listing's own included, the same in every count).
inline int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace quorvant::platform
