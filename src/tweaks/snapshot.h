// The system-state snapshot: scheduled tasks, app packages, optional features and capabilities,
// gathered by one PowerShell query on request and consulted by the checks of those kinds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "tweaks/app_state.h"
#include "tweaks/check.h"
#include "tweaks/system_state.h"

namespace quorvant::tweaks {

// The kind words of the snapshot, in byte order.
inline constexpr std::string_view SNAPSHOT_KINDS[] = {"appx", "cap", "feature", "task"};

// The kind words of the snapshot-kind checks among `checks`, sorted, without repeats.
std::vector<std::string> snapshot_kinds(const std::vector<Check>& checks);

// The PowerShell command text that gathers `kinds` ("$k = @('appx','task'); " and the fixed script).
std::string snapshot_script(const std::vector<std::string>& kinds);

// Reads the query's standard output; anything unreadable gives every list absent.
SystemState parse_system_state(std::string_view output);

// Runs the query for `kinds` (none: no process, every list absent). Never fails: a failed
// query gives every list absent.
SystemState query_system_state(const std::vector<std::string>& kinds);

// The system state that the snapshot-kind checks of `tweaks` need: one query for exactly their
// kinds, and none (every list absent) when they have no such check.
SystemState snapshot_for_tweaks(const std::vector<const Tweak*>& tweaks);

// Each list present in `fresh` replaces the held one; absent lists leave the held one alone.
void merge_system_state(SystemState& held, SystemState fresh);

// The refresh_snapshot command: gathers the kinds that the loaded tweaks' checks need (no lock
// held while PowerShell runs) and merges them into the held snapshot. Replies null.
Json refresh_snapshot(AppState& state);

}  // namespace quorvant::tweaks
