// The canonical form of a path, in which two texts naming the same file compare equal.
#pragma once

#include <string>
#include <string_view>

namespace quorvant::platform {

// `path` made absolute with "/" as "\" (for drive paths), "." and ".." resolved, trailing dots and
// blanks of each name dropped (as Windows drops them), "\\?\" and "\??\" removed, short 8.3 names
// expanded (the machine root's shortnames.json maps short forms to long ones), links and junctions
// followed, and existing components in the letter case they have; components that do not exist
// are taken as written. Never fails. Thread-safe.
std::string canonical_form(std::string_view path);

}  // namespace quorvant::platform
