// Folders that the user's other, unelevated processes can write (the data directory), while the
// program may run elevated: a link or junction placed there must not carry its writes elsewhere.
#pragma once

#include <string_view>

namespace quorvant::platform {

// From now on, every file write of this process (fs.h's writers and appenders, FileLock's lock
// files) to a path below `folder` follows no link or junction from `folder` down: a link in place
// of a folder on the way fails the write with "запись через ссылку не выполняется: " and the
// link's path, and so does a link in the file's own place for the writers that write into the file
// (appends, write_file, lock files); the atomic writers replace such a link with the new file, never
// writing through it. Nothing is written elsewhere. `folder` itself and what lies above it are
// taken as they resolve. Registering a folder again changes nothing. Thread-safe.
void guard_writes_below(std::string_view folder);

}  // namespace quorvant::platform
