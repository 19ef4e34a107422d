// A machine-wide folder the program keeps (in ProgramData) where any user's process may create
// things first: before the program trusts what is inside, the folder is made its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::platform {

// Makes `path` a folder that only administrators can write: created when missing (with its parents);
// a folder already there is taken over through a handle opened without following a link
// (on Windows owner Administrators with an access list of Administrators and SYSTEM in full and
// Users reading; here owned by this process's user with mode 0755). Anything else in its place (a
// link or junction, a file, a pipe, a folder that cannot be taken over) is renamed aside to a new
// sibling "<name>.aside-<n>", never followed or deleted, and a new folder is made. Files inside a
// folder taken over stay; the caller reads them as what others could have written. Error: the
// system's text. Not for two callers at once on one path.
std::expected<void, std::string> make_own_folder(std::string_view path);

}  // namespace quorvant::platform
