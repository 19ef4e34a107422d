// Advisory whole-file locks on descriptors with a bounded wait, for the POSIX implementations only.
#pragma once

#include <chrono>

namespace quorvant::platform::posix {

// Takes the flock(2) lock `operation` (LOCK_SH or LOCK_EX) on `fd`, retrying while someone else
// (another process, or another open description in this one) holds a conflicting lock, for at
// most `wait`: 0, EWOULDBLOCK when it was still held at the end, or the errno of a lock that
// cannot be taken at all.
int lock_within(int fd, int operation, std::chrono::milliseconds wait);

}  // namespace quorvant::platform::posix
