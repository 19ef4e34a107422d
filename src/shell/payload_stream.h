// Unpacking a stored payload while it decodes: the xz stream passes through a window of fixed
// size, decoded on several threads when its blocks allow, and each stored ZIP entry is written as
// soon as its bytes are there, so the archive is never whole in memory.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/payload_archive.h"

namespace quorvant::shell {

// Writes every entry of the ZIP inside the xz stream `xz` below `folder` (which must exist), with
// extract_zip's rules: missing folders are created, names go through safe_entry_path under
// `policy`, a name ending in a separator is a folder, and each file's CRC-32 is checked. Entries
// are read in archive order from their local headers, so they must be stored (method 0) with their
// sizes there; the count of entries must agree with the end record. Errors: the decompressor's
// text, "Not a zip archive", "Compression method not supported", "CRC error",
// "unsafe path in archive: <name>" or the system's text. What was written so far stays.
// Reentrant; several threads decode inside one call.
std::expected<void, std::string> extract_xz_zip(std::span<const unsigned char> xz, std::string_view folder,
                                                UnsafeEntry policy);

}  // namespace quorvant::shell
