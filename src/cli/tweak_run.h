// One tweak run of the command line, and its record in the document.
#pragma once

#include <cstdint>

#include "cli/plan.h"
#include "core/json.h"
#include "tweaks/catalog.h"
#include "tweaks/perform_run.h"

namespace quorvant::cli {

// Runs `action` of `tweak` with `options` through tweaks::perform_run, its lines shown nowhere
// while it runs, the status read from a snapshot of the tweak's own kinds.
tweaks::RunRecord run_tweak_cli(const tweaks::Tweak& tweak, tweaks::Action action, const RunOptions& options);

// The run record: action, backup, code, failed, id, lines (the last `max_lines`), seconds (single
// precision, null when not finite), status; and journal, why the run's journal line was not
// written, only when it was not.
Json run_record_json(const tweaks::Tweak& tweak, const tweaks::RunRecord& record, size_t max_lines = SIZE_MAX);

}  // namespace quorvant::cli
