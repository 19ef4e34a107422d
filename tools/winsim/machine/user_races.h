// "start-races.json" of the machine root, [{"replace": path, "with": path}, ...]: a process of the
// user that renames files in the moment after the stand-in has checked what it acts on: when a
// Windows program starts, before its image is read, and when the Recycle Bin moves an item, before
// the move. The races run in order; each happens once, as its "with" file is gone after it.
#pragma once

namespace winsim {

// Runs the races the machine root holds, if any; a race that cannot happen is passed over.
void run_user_races();

}  // namespace winsim
