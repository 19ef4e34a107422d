// The hardware layer's part of the application's exit.
#pragma once

namespace quorvant::hardware {

// Hands the fans back before the program goes: the fan-control worker returns its controls
// and the GPU fan-curve worker its card's fans to automatic (each with a bounded wait), then the
// companion is told to quit and ended after 3 s.
void shutdown_hardware();

}  // namespace quorvant::hardware
