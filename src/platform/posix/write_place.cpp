#include "platform/posix/write_place.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/fs.h"
#include "platform/write_guard.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

struct GuardedFolders {
  std::mutex mutex;
  std::vector<fs::path> folders;  // absolute, lexically normal
};

GuardedFolders& guarded_folders() {
  static GuardedFolders guarded;
  return guarded;
}

fs::path normal_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

bool strictly_inside(const fs::path& path, const fs::path& folder) {
  auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end() && rest != path.end() && !rest->empty();
}

// The guarded folder `path` lies below, if any.
std::optional<fs::path> guarded_folder_of(const fs::path& path) {
  GuardedFolders& guarded = guarded_folders();
  std::lock_guard lock(guarded.mutex);
  for (const fs::path& folder : guarded.folders)
    if (strictly_inside(path, folder)) return folder;
  return std::nullopt;
}

std::string link_text(const fs::path& link) { return "запись через ссылку не выполняется: " + link.string(); }

bool is_link_at(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void guard_writes_below(std::string_view folder) {
  fs::path normal = normal_absolute(host_path(folder));
  if (!normal.empty() && normal.filename().empty()) normal = normal.parent_path();
  GuardedFolders& guarded = guarded_folders();
  std::lock_guard lock(guarded.mutex);
  if (std::find(guarded.folders.begin(), guarded.folders.end(), normal) == guarded.folders.end())
    guarded.folders.push_back(std::move(normal));
}

namespace posix {

std::expected<WritePlace, std::string> write_place(const fs::path& target) {
  WritePlace place;
  place.path = place.target = target;
  fs::path normal = normal_absolute(target);
  auto folder = guarded_folder_of(normal);
  if (!folder) return place;

  // Name by name from the guarded folder down, each opened only when it is a real folder.
  UniqueFd held(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!held) return std::unexpected(system_error_text(errno));
  fs::path reached = *folder;
  for (const fs::path& name : normal.parent_path().lexically_relative(*folder)) {
    if (name.empty() || name == ".") continue;
    reached /= name;
    UniqueFd next(::openat(held.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      int error = errno;
      if (is_link_at(held.get(), name.string())) return std::unexpected(link_text(reached));
      return std::unexpected(system_error_text(error));
    }
    held = std::move(next);
  }
  // The held folder by its descriptor: a folder swapped for a link after this walk is not followed.
  place.path = fs::path("/proc/self/fd") / std::to_string(held.get()) / normal.filename();
  place.folder = std::move(held);
  place.guarded = true;
  return place;
}

std::string write_failure(const WritePlace& place, int error) {
  if (place.guarded && error == ELOOP) return link_text(place.target);
  return system_error_text(error);
}

}  // namespace posix
}  // namespace quorvant::platform
