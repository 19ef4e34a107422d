// Prints the descriptors it was started with, one "N target" line each, and opens nothing but
// the listing itself (left out): what a child inherits from the program that started it.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 2;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    char target[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target, sizeof target);
    std::printf("%s %.*s\n", entry->d_name, static_cast<int>(n < 0 ? 0 : n), target);
  }
  ::closedir(dir);
  return 0;
}
