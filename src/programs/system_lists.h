// Names Windows itself owns, which the programs subsystem never offers to remove or switch off.
#pragma once

#include <string_view>

namespace quorvant::programs {

// True for one of the services Windows needs to run (letter case ignored, as Windows compares
// service names).
bool is_protected_service(std::string_view name);

// True for a key directly under SOFTWARE or SOFTWARE\WOW6432Node that belongs to Windows (letter
// case ignored): AppDataLow, Classes, Clients, ... WOW6432Node.
bool is_windows_software_key(std::string_view name);

}  // namespace quorvant::programs
