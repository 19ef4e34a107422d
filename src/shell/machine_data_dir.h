// The data directory shared by every user's copy of the program on this machine: the place for
// records of machine-wide state (the fans one copy holds for all), which whatever copy holds that
// state next must find, whoever its user is.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::shell {

// "Quorvant" in ProgramData (an empty or relative value counts as unset, as for LOCALAPPDATA),
// else the user's data directory. Creates nothing. Thread-safe; never fails.
std::string machine_data_dir();

// The machine-wide data directory joined with `name`; creates nothing.
std::string machine_data_file_path(std::string_view name);

// Makes the machine-wide data directory the program's own before anything in it is used: any
// user may have made "Quorvant" in ProgramData first (a link elsewhere, a file, a folder open to
// all), so it is made a folder only administrators can write (platform::make_own_folder, which
// sets aside whatever is in its place), and no write below it follows a link. Returns the folder;
// the user's data directory, untouched, when there is no ProgramData. Error: the system's text.
// Not for two callers at once (the copy that holds machine-wide state calls it).
std::expected<std::string, std::string> own_machine_data_dir();

}  // namespace quorvant::shell
