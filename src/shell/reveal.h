// Showing a file or folder in Explorer.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::shell {

// Refuses anything but an absolute local path ("X:\...", or a host path "/..." inside the machine
// root; not a share, a web address, a path on the current drive or a relative path) with a Russian message, starting nothing. Opens Explorer with the file `path` selected in its folder ("/select,<path>") when it is an
// existing file, else at `path` itself (a folder, or what Explorer makes of a missing path).
// Does not wait; the error is the system's text when Explorer cannot be started.
std::expected<void, std::string> reveal(std::string_view path);

}  // namespace quorvant::shell
