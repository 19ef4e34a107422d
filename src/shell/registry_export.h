// A registry key saved as a .reg file in a folder that the user's other processes can write (the
// backup folders in the data folder). reg.exe, which may run elevated, writes by path and follows
// whatever it finds there: it exports into a folder only this program writes, and the program then
// writes those bytes at the backup's name, never through a link.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::shell {

// Exports `key` ("HKCU\Software\X") with `reg.exe export`, and `view` ("/reg:32", "/reg:64", or ""
// for none), then writes the export whole to `file` (platform::write_file_atomic). Error: why
// nothing was saved (the tool failed or wrote nothing, or the write's system text); `file` is
// then left as it was.
std::expected<void, std::string> export_registry_key(std::string_view key, std::string_view view,
                                                     const std::string& file);

}  // namespace quorvant::shell
