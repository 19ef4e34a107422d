// The hardware layer's part of the application's exit.
#pragma once

namespace quorvant::hardware {

// Hands the fans and clocks back before the program goes, within HwTiming::exit_budget in all
// (the NVML calls that return a fixed duty aside): stops a soft search (which resets its card)
// and waits for it, refuses new applies, fan loops and curve workers and waits for an apply under
// way; the fan-control worker returns its controls, the GPU fan-curve worker its card's fans and
// every card left at a fixed fan duty its fans to automatic; then the companion is told to quit,
// or, when the worker is stuck in a request, has its input closed (it hands its fans back as it
// goes either way), and is ended a second before the budget is spent, without a wait for it to be
// gone. What was not handed back in time is logged (hw_log.h). No companion starts afterwards.
void shutdown_hardware();

}  // namespace quorvant::hardware
