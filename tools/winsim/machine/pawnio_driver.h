// The PawnIO driver's setup program on the stand-in machine, kept in pawnio.json of the machine
// root: what the test wants the setup to do and what it did.
//
//   "setupExitCode"   the exit code of every run (0 when missing; a code of 0x80000000 and above
//                     may be written as the unsigned number)
//   "setupRunMs"      how long a run lasts (0 when missing)
//   "setupHold"       while true, a started run waits (a test releases it by setting false)
//   "installed"       the driver is installed: set by a run that ends with 0 or 3010, read by the
//                     companion stand-in's live source
//   "setupStarts"     one {"commandLine", "window" (shown in a window), "at" (µs since the epoch)}
//                     per run, oldest first
#pragma once

#include "tool.h"

namespace winsim {

// Runs the setup stand-in started as `call`: records the start, waits setupRunMs, marks the
// driver installed on success and returns the exit code.
int run_pawnio_setup(const Invocation& call);

}  // namespace winsim
