// A drive with no more room, for the tests of what writes large files: every file this process
// writes fails past a size, with the system's "file too large", while the object lives.
#pragma once

#include <cstdint>

namespace quorvant::testing {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::uint64_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  std::uint64_t old_limit_;
  void (*old_handler_)(int);
};

}  // namespace quorvant::testing
