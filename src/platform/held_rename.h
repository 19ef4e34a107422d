// Moving a file or folder by the folders it was found in, whatever is swapped in on the way.
#pragma once

#include <expected>
#include <string>

#include "platform/path_below.h"

namespace quorvant::platform {

// Renames `from` to `to` following no link below their bases: every folder between a base and the
// last name is opened by its name alone and held, and the rename acts on the folders held. So a
// folder that became a link (before the call or during it) refuses the move with the system's
// text for a link where a folder must be, and what the link reaches stays where it is. The entry
// itself moves as it is (a link as the link). Error: the system's text; nothing moved then.
// Thread-safe.
std::expected<void, std::string> rename_below(const PathBelow& from, const PathBelow& to);

}  // namespace quorvant::platform
