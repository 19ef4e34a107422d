// Registers the commands of every subsystem with the dispatcher.
#pragma once

namespace quorvant::app {

// Calls each subsystem's register_<subsystem>_commands once; later calls do nothing.
void register_all_commands();

}  // namespace quorvant::app
