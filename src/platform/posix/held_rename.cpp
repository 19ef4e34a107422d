#include "platform/held_rename.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>

#include "platform/fs.h"
#include "platform/posix/unique_fd.h"

namespace quorvant::platform {
namespace {

struct HeldEntry {
  UniqueFd folder;   // the folder that holds the entry
  std::string name;  // the entry's name in it
};

// The folder holding the last name of `path`, reached name by name from its base without
// following a link; the errno of the first step that failed.
std::expected<HeldEntry, int> hold_parent(const PathBelow& path) {
  if (path.names.empty() || path.names.is_absolute()) return std::unexpected(EINVAL);
  UniqueFd folder = posix::open_fd(path.base.c_str(), O_RDONLY | O_DIRECTORY);
  if (!folder) return std::unexpected(errno);
  std::filesystem::path parent = path.names.parent_path();
  for (const std::filesystem::path& name : parent) {
    if (name == "." || name == "..") return std::unexpected(EINVAL);
    // ELOOP for a link, ENOTDIR for anything else that is no folder.
    UniqueFd next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(errno);
    folder = std::move(next);
  }
  std::string last = path.names.filename().string();
  if (last.empty() || last == "." || last == "..") return std::unexpected(EINVAL);
  return HeldEntry{std::move(folder), std::move(last)};
}

}  // namespace

std::expected<void, std::string> rename_below(const PathBelow& from, const PathBelow& to) {
  auto source = hold_parent(from);
  if (!source) return std::unexpected(system_error_text(source.error()));
  auto target = hold_parent(to);
  if (!target) return std::unexpected(system_error_text(target.error()));
  if (::renameat(source->folder.get(), source->name.c_str(), target->folder.get(), target->name.c_str()) != 0)
    return std::unexpected(system_error_text(errno));
  return {};
}

}  // namespace quorvant::platform
