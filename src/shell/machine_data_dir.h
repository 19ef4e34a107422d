// The data directory shared by every user's copy of the program on this machine: the place for
// records of machine-wide state (the fans one copy holds for all), which whatever copy holds that
// state next must find, whoever its user is.
#pragma once

#include <string>
#include <string_view>

namespace quorvant::shell {

// "Quorvant" in ProgramData (an empty or relative value counts as unset, as for LOCALAPPDATA),
// else the user's data directory. Creates nothing. Thread-safe; never fails.
std::string machine_data_dir();

// The machine-wide data directory joined with `name`; creates nothing.
std::string machine_data_file_path(std::string_view name);

}  // namespace quorvant::shell
