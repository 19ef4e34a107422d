// The plan of --level and --profile, run.
#pragma once

#include "cli/plan.h"
#include "core/json.h"
#include "tweaks/app_state.h"

namespace quorvant::cli {

// Applies the plan's tweaks one after another. Ids that are not in `tweaks` and tweaks that need
// input to apply are skipped; the summary counts ok, failed and skipped entries, tells whether a
// successful run needs a restart, and holds one record per entry (a run's lines cut to its last 20).
Json run_plan(const Plan& plan, const tweaks::TweakMap& tweaks);

}  // namespace quorvant::cli
