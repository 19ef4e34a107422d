#include "cli/tweak_run.h"

#include <chrono>

#include "cli/catalog_modes.h"
#include "core/json.h"
#include "tweaks/check_evaluator.h"
#include "tweaks/check_status.h"
#include "tweaks/journal.h"
#include "tweaks/runner.h"

namespace quorvant::cli {
namespace {

// Seconds in single precision, as the record reports them; null when not finite.
Json seconds_json(std::chrono::steady_clock::duration elapsed) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
  return core::finite_or_null(seconds);
}

}  // namespace

Json run_tweak_cli(const tweaks::Tweak& tweak, const std::string& action, const RunOptions& options) {
  auto started = std::chrono::steady_clock::now();
  tweaks::RunOutcome outcome = tweaks::run_tweak_action(tweak, action, [](std::string) {}, options);
  Json seconds = seconds_json(std::chrono::steady_clock::now() - started);

  tweaks::SystemState snapshot = snapshot_for_tweaks({&tweak});
  std::string status = tweaks::status_text(tweaks::aggregate_checks(tweak.checks, snapshot));
  tweaks::append_journal(tweaks::run_journal_entry(tweak, action, outcome, status));

  Json record = Json::object();
  record["action"] = action;
  record["backup"] = core::optional_json(outcome.backup);
  record["code"] = outcome.code;
  record["failed"] = outcome.failed;
  record["id"] = tweak.id;
  record["lines"] = std::move(outcome.output);
  record["seconds"] = std::move(seconds);
  record["status"] = std::move(status);
  return record;
}

}  // namespace quorvant::cli
