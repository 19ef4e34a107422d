// The hardware layer's part of the application's exit.
#pragma once

namespace quorvant::hardware {

// Hands the fans and clocks back before the program goes, within HwTiming::exit_budget in all
// (the NVML calls that return a fixed duty aside). First the companion's input is closed, whatever
// request the fan loop is stuck in, and no request reaches it any more: it hands the board fans
// back as it goes, beside the rest of the step. Then a soft search is stopped (it resets its card)
// and waited for, new applies, fan loops and curve workers are refused and an apply under way is
// waited for; the fan-control worker stops, the GPU fan-curve worker returns its card's fans and
// every card left at a fixed fan duty its fans to automatic. A companion still there a second
// before the budget is spent is ended then, without a wait for it to be gone; when it ended without
// handing back what it was told to drive (killed, crashed, frozen), a new one is started in what is
// left only to send the defaults. What was not handed back in time is logged (hw_log.h). No
// companion starts afterwards.
void shutdown_hardware();

}  // namespace quorvant::hardware
