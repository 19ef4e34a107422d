// Folders that the user's other, unelevated processes can write (the data directory), while the
// program may run elevated: a link or junction placed there must not carry its writes elsewhere.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::platform {

// Makes `folder` (when missing) and holds it open from now on, so that every write, create, rename
// and delete of this process at a path below it (fs.h, FileLock's lock files, scratch files) starts
// from the folder found now, whatever is renamed into its place later. `folder` is taken only when
// neither it nor the folder it lies in is a link or junction (folders further up are taken as they
// resolve now): otherwise the error below is returned and the folder is refused, and every such
// operation at or below it (reads included) fails with that same text; nothing is created there.
// Below the folder no link or junction is followed: one in place of a folder on the way fails the
// operation with "запись через ссылку не выполняется: " and the link's path, and so does one in the
// file's own place for what writes into the file (appends, write_file, lock files); the atomic
// writers replace such a link with the new file, deletes and renames take the link itself. Nothing
// is written elsewhere. Registering a folder again takes it afresh. Thread-safe.
// Error: "Папка <folder> не используется: <link> — ссылка на другую папку, через неё программа
// ничего не пишет и не удаляет", or "Папка <folder> не используется: " and the system's text when
// it cannot be made or opened.
std::expected<void, std::string> guard_writes_below(std::string_view folder);

}  // namespace quorvant::platform
