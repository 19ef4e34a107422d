// The stand-in's Recycle Bin: a moved file or folder goes to the machine root's "recycle" folder
// and recycle.json records its original path, the time of deletion and where it is kept.
// machine.json "unmovablePaths" lists paths (ASCII case ignored) that cannot be moved.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace winsim {

// Moves the existing file or folder `path` (Windows text) into the Bin, by the folders it checked
// (platform::rename_below): a folder on its way that is a link by then refuses the move. Error: the
// system's text, access denied for an unmovable path or a drive's root, or the refusal of a path
// outside the machine (platform::machine_host_path); the item is then where it was.
std::expected<void, std::string> move_to_recycle_bin(std::string_view path);

}  // namespace winsim
