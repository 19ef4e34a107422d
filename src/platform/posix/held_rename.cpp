/*
 * Renames an entry between two folders that are both held open, so neither parent path is resolved
 * again at the rename.
 */
#include "platform/held_rename.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>

#include "platform/fs.h"
#include "platform/posix/held_parent.h"

namespace quorvant::platform {

std::expected<void, std::string> rename_below(const PathBelow& from, const PathBelow& to) {
  auto source = posix::hold_parent(from);
  if (!source) return std::unexpected(system_error_text(source.error()));
  auto target = posix::hold_parent(to);
  if (!target) return std::unexpected(system_error_text(target.error()));
  // A link at the source name is itself renamed, and an existing file at the target is replaced.
  if (::renameat(source->folder.get(), source->name.c_str(), target->folder.get(), target->name.c_str()) != 0)
    return std::unexpected(system_error_text(errno));
  return {};
}

}  // namespace quorvant::platform
