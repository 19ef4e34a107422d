// The files of the default machine's installed programs and what their uninstallers do.
#pragma once

#include <filesystem>

namespace quorvant::platform {

// Writes the programs' folders on drive C: (executables made with the PE writer, the uninstallers
// carrying the uninstaller role) and uninstallers.json into a new machine root. Failures are ignored.
void create_default_programs(const std::filesystem::path& root);

}  // namespace quorvant::platform
