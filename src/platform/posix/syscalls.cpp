/*
 * Keeps the constant system table beside the mutable copy that callers use.
 */
#include "platform/posix/syscalls.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace quorvant::platform::posix {
namespace {

// open is variadic, so its address does not fit the table's three-argument pointer.
int open_file(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

const Syscalls SYSTEM{open_file, ::read, ::write, ::fstat, ::fsync, ::close, ::rename, ::link};

Syscalls table = SYSTEM;

}  // namespace

Syscalls& syscalls() { return table; }

const Syscalls& system_calls() { return SYSTEM; }

}  // namespace quorvant::platform::posix
