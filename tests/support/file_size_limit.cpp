#include "support/file_size_limit.h"

#include <csignal>
#include <sys/resource.h>

namespace quorvant::testing {

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
  // A write past the limit then fails with EFBIG instead of ending the process.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  old_limit_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_limit_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, old_handler_);
}

}  // namespace quorvant::testing
