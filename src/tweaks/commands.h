// The tweak engine's commands for the dispatcher.
#pragma once

namespace quorvant::tweaks {

// Registers load_catalog and the engine's other commands (checks, snapshot, journal, preset runs,
// profiles, tweak details) with the dispatcher.
void register_tweaks_commands();

}  // namespace quorvant::tweaks
