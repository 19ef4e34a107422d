// The system calls the file functions make, reached through one table: a test replaces an entry
// to make one step fail (an open, a short write, a failed fsync or close, a rename) and checks
// what the function leaves behind. The program itself never changes the table, which holds the
// system's own calls; a test that does restores it before it ends, and runs no other thread
// that uses file functions meanwhile.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace quorvant::platform::posix {

struct Syscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* bytes, size_t size);
  int (*fstat)(int fd, struct stat* st);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
};

// The table in use; the system's calls unless a test replaced some.
Syscalls& syscalls();

// The system's own calls.
const Syscalls& system_calls();

}  // namespace quorvant::platform::posix
