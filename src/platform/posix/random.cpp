/*
 * Fills the whole span from the kernel's random source, going on after short reads and signals;
 * any other error aborts the process, so no caller gets a partly filled buffer.
 */
#include "platform/random.h"

#include <cerrno>
#include <cstdlib>
#include <sys/random.h>

namespace quorvant::platform {

void fill_random(std::span<std::uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace quorvant::platform
