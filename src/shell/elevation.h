// Whether the program runs with administrator rights, and starting it again with them.
#pragma once

#include <expected>
#include <string>

#include "core/json_fwd.h"

namespace quorvant::shell {

// True exactly when fltmc.exe starts and exits with 0. Not cached.
bool is_elevated();

// Starts `exe` through the elevation prompt (powershell.exe -NoProfile -Command
// "Start-Process -FilePath '<exe>' -Verb RunAs"). Errors as relaunch_as_admin's.
std::expected<void, std::string> start_elevated(const std::string& exe);

// Starts this executable through the elevation prompt and asks the application to exit with 0.
// Errors: the system's text, or "запуск с правами администратора отменён" when refused.
std::expected<Json, std::string> relaunch_as_admin();

}  // namespace quorvant::shell
