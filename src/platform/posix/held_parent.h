// The folder of a PathBelow's last name, reached name by name, for the POSIX implementations only.
#pragma once

#include <expected>
#include <string>

#include "platform/path_below.h"
#include "platform/unique_fd.h"

namespace quorvant::platform::posix {

struct HeldEntry {
  UniqueFd folder;   // the folder that holds the entry
  std::string name;  // the entry's name in it
};

// The folder holding the last name of `path`, reached name by name from its base without
// following a link; the errno of the first step that failed (ELOOP for a link, ENOTDIR for
// anything else that is no folder, EINVAL for a "." or ".." name).
std::expected<HeldEntry, int> hold_parent(const PathBelow& path);

}  // namespace quorvant::platform::posix
