// Installing the program with the setup program it carries, and removing its own files.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace quorvant::updater {

// Writes the stored setup program as "Quorvant-<version>-Setup.exe" into a new folder that only
// this program writes (shell::PrivateFiles; the user's TEMP is writable by the user's other
// processes) and starts it (not waited for) once the held file is still what was written. The
// file stays there for the setup program.
std::expected<void, std::string> install_run();

// The desktop framework's own data folder for this application (LOCALAPPDATA joined with the
// application identifier), when it exists.
std::optional<std::string> framework_data_dir();

// The removal command line: waits for process `pid` to end, then removes the data directory,
// the framework's folder when its path names the product, and the executable.
std::string removal_command(int pid, const std::string& data_dir, const std::optional<std::string>& framework_dir,
                            const std::optional<std::string>& exe);

// Starts the removal of the program's data and executable and asks the application to exit.
// Refuses a data directory that is not an absolute folder named exactly "Quorvant", and starts
// nothing when a path to remove holds a character cmd.exe would change ('%', '"', a control
// character): the error names that path.
std::expected<void, std::string> self_destruct();

}  // namespace quorvant::updater
