// Deciding checks against the live registry and the held snapshot, and folding a tweak's checks
// into its status. Reads only; never starts a process.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tweaks/catalog.h"
#include "tweaks/check.h"
#include "tweaks/system_state.h"

namespace quorvant::tweaks {

enum class CheckState { NotApplied = 0, Applied = 1, CannotTell = 2 };

enum class TweakStatus { On, Off, Partial, Unknown };

CheckState evaluate_check(const Check& check, const SystemState& snapshot);

// Undecided checks are left out; none decided: Unknown; any not applied: Partial when another
// is applied, else Off; otherwise On.
TweakStatus aggregate_checks(const std::vector<Check>& checks, const SystemState& snapshot);

// (id, status) for each tweak, in input order, all read from one view of the registry.
std::vector<std::pair<std::string, TweakStatus>> evaluate_tweaks(std::span<const Tweak> tweaks,
                                                                 const SystemState& snapshot);

// Applied when `name` is listed as enabled, NotApplied when listed as not, CannotTell when not listed.
CheckState feature_state(const std::unordered_map<std::string, bool>& features, std::string_view name);

}  // namespace quorvant::tweaks
