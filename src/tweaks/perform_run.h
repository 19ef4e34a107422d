// One tweak run, the same for the page's worker and the command line: the script, a snapshot
// refresh for the tweak's own kinds, the status after it and the journal line.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "tweaks/app_state.h"
#include "tweaks/check_evaluator.h"
#include "tweaks/explorer_restart.h"
#include "tweaks/run_options.h"
#include "tweaks/run_request.h"
#include "tweaks/runner.h"

namespace quorvant::tweaks {

// What a finished run reports.
struct RunRecord {
  Action action = Action::apply;
  RunOutcome outcome;
  TweakStatus status = TweakStatus::Unknown;
  platform::MonoTime::duration elapsed{};  // the script's run alone
  std::optional<std::string> journal_error;  // why its journal line was not written
};

// Runs `action` of `tweak` with `options`, each output line to `sink`, then queries the snapshot
// kinds of the tweak's checks (none: no query) and appends one journal line. With `held`, the
// fresh lists are merged into it under its lock and the status is read from it; without, from
// the fresh lists alone. Never fails: every failure is in the record, a journal line that was not
// written in its journal_error. The caller serialises runs.
RunRecord perform_run(const Tweak& tweak, Action action, const RunOptions& options, const LineSink& sink,
                      Locked<SystemState>* held = nullptr);

}  // namespace quorvant::tweaks
