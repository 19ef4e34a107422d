// The soft-overclock start-up guard, which the application's setup starts.
#pragma once

namespace quorvant::hardware {

// Once per start of the installed edition, on a thread of its own. When it can claim the fans
// (fan_claim.h), in this order: hands back the GPU fans an earlier run left at a manual duty
// (gpu_fan_record.h), whose notice opens the restore message; reads oc_guard.json and, when it
// parses, deletes it and, for a step under test, returns every NVIDIA card to its factory values
// (not in dry mode) and leaves the restore message for oc_info; restarts fan control when
// fans.json enables it. When elevated, removes the maintenance firewall rules (host and helper
// side) left by an earlier run, the host rules only while no running copy's mode holds them.
// While another running copy holds the fans their records are that copy's: nothing of the above
// touches them, the log says so, and a background job ("fans-claim-wait") tries the claim every
// HwTiming::hand_back_retry and does it all once the other copy has ended. Every failure is silent (an unreadable guard file stays for the next start).
void oc_guard_check();

}  // namespace quorvant::hardware
