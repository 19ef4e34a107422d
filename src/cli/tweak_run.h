// One tweak run of the command line: the runner, timed, the status after it and a journal line.
#pragma once

#include <string>

#include "cli/plan.h"
#include "core/json.h"
#include "tweaks/catalog.h"

namespace quorvant::cli {

// Runs `action` of `tweak` with `options` through the tweak runner (its lines are not shown
// anywhere while it runs), then takes the tweak's status from a snapshot of its own kinds and
// appends one journal line. The run record: action, backup, code, failed, id, lines (all of
// them), seconds (single precision, null when not finite), status.
Json run_tweak_cli(const tweaks::Tweak& tweak, const std::string& action, const RunOptions& options);

}  // namespace quorvant::cli
