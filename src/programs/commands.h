// The installed-programs commands for the page.
#pragma once

#include <expected>
#include <string>

#include "core/json_fwd.h"

namespace quorvant::programs {

// Registers the commands of installed programs, startup items and services with the dispatcher.
void register_programs_commands();

// The `Program` argument reader as the dispatcher's record checks use it: nothing, or the inner
// message. Thread-safe.
std::expected<void, std::string> check_program(const Json& value);

// The `Leftover` argument reader as the dispatcher's record checks use it. Thread-safe.
std::expected<void, std::string> check_leftover(const Json& value);

}  // namespace quorvant::programs
