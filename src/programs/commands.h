// The installed-programs commands for the page.
#pragma once

namespace quorvant::programs {

// Registers the commands of installed programs, startup items and services with the dispatcher,
// once per process: later calls do nothing. Thread-safe.
void register_programs_commands();

}  // namespace quorvant::programs
