/*
 * Walks down from a base folder with one openat per name, holding a descriptor for the folder
 * reached so far.
 */
#include "platform/posix/held_parent.h"

#include <cerrno>
#include <fcntl.h>

#include "platform/posix/unique_fd.h"

namespace quorvant::platform::posix {

std::expected<HeldEntry, int> hold_parent(const PathBelow& path) {
  if (path.names.empty() || path.names.is_absolute()) return std::unexpected(EINVAL);
  // Links in the base path itself are followed; the refusal of links starts with the names below
  // it.
  UniqueFd folder = open_fd(path.base.c_str(), O_RDONLY | O_DIRECTORY);
  if (!folder) return std::unexpected(errno);
  std::filesystem::path parent = path.names.parent_path();
  for (const std::filesystem::path& name : parent) {
    if (name == "." || name == "..") return std::unexpected(EINVAL);
    UniqueFd next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(errno);
    // The next name is looked up through this descriptor, so renaming a folder already passed
    // cannot redirect the walk.
    folder = std::move(next);
  }
  std::string last = path.names.filename().string();
  if (last.empty() || last == "." || last == "..") return std::unexpected(EINVAL);
  return HeldEntry{std::move(folder), std::move(last)};
}

}  // namespace quorvant::platform::posix
