// The soft-overclock start-up guard, which the application's setup starts.
#pragma once

namespace quorvant::hardware {

// Finishes or undoes a soft-overclock search that a crash or reboot interrupted, then restarts
// fan control when it is enabled. Installed edition only, on a thread of its own; handles every
// failure itself. Until the search is built there is nothing to finish: it does nothing.
void oc_guard_check();

}  // namespace quorvant::hardware
