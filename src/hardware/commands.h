// The hardware layer's commands for the page.
#pragma once

namespace quorvant::hardware {

// Registers the commands of the hardware layer with the dispatcher.
void register_hardware_commands();

}  // namespace quorvant::hardware
