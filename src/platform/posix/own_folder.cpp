#include "platform/own_folder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "core/try.h"
#include "platform/fs.h"
#include "platform/posix/unique_fd.h"

namespace quorvant::platform {
namespace {

constexpr mode_t OWN_FOLDER_MODE = 0755;

// Takes over the folder `path` names, when it is one (not a link): owner this process's user, only
// the owner writing. Whether it is ours now; an error when it is a folder that stayed someone else's.
std::expected<bool, int> take_over_folder(const std::string& path) {
  posix::UniqueFd fd = posix::open_fd(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return errno == ENOENT ? std::expected<bool, int>(false) : std::unexpected(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (st.st_uid != ::geteuid() && ::fchown(fd.get(), ::geteuid(), static_cast<gid_t>(-1)) != 0)
    return std::unexpected(errno);
  if ((st.st_mode & 07777) != OWN_FOLDER_MODE && ::fchmod(fd.get(), OWN_FOLDER_MODE) != 0)
    return std::unexpected(errno);
  return true;
}

// Renames what is at `path` to a sibling no one has taken; never replaces anything there.
std::expected<void, std::string> set_aside(const std::string& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int tries = 0; tries < 16; ++tries) {
    std::string aside = path + ".aside-" + std::to_string(rng() % 1000000);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EEXIST) return std::unexpected(system_error_text(errno));
  }
  return std::unexpected(system_error_text(EEXIST));
}

}  // namespace

std::expected<void, std::string> make_own_folder(std::string_view path) {
  const std::filesystem::path host_folder = host_path(path);
  const std::string host = host_folder.string();
  TRY(create_directories(host_folder.parent_path().string()));
  // A few rounds: something may be planted again between setting aside and creating.
  for (int round = 0; round < 4; ++round) {
    auto taken = take_over_folder(host);
    if (taken && *taken) return {};
    if (taken) {
      // Made; the next round sets its mode (the umask may have taken some away) through a handle,
      // as it finds it then.
      if (::mkdir(host.c_str(), OWN_FOLDER_MODE) == 0) continue;
      if (errno != EEXIST) return std::unexpected(system_error_text(errno));
    }
    if (auto aside = set_aside(host); !aside) return aside;
  }
  return std::unexpected(system_error_text(EEXIST));
}

}  // namespace quorvant::platform
