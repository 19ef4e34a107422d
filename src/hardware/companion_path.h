// Where the companion program lies: hw\quorvant-hw.exe in the unpacked hardware payload.
#pragma once

#include <expected>
#include <string>

namespace quorvant::hardware {

// The companion's path, or the payload's unpacking error unchanged.
std::expected<std::string, std::string> default_companion_program();

}  // namespace quorvant::hardware
