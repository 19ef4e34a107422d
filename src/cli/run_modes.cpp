/*
 * Turns the arguments into tweak runs and JSON results. A single run yields its own record, while
 * a plan is put together completely before run_plan walks it in order, going on past skipped and
 * failed entries. Errors found before the first run end the mode with a message; a run that fails
 * is only reported inside the document.
 */
#include "cli/run_modes.h"

#include "cli/catalog_modes.h"
#include "cli/modes.h"
#include "cli/tweak_run.h"
#include "core/try.h"
#include "tweaks/journal.h"

namespace quorvant::cli {
namespace {

// The lines of a run kept in a summary's results; the journal still has up to 60.
constexpr size_t RESULT_LINES = 20;

Json skipped_record(const std::string& id, const char* reason) {
  Json record = Json::object();
  record["id"] = id;
  record["skipped"] = reason;
  return record;
}

}  // namespace

Json run_plan(const Plan& plan, const tweaks::TweakMap& tweaks) {
  std::int64_t ok = 0, failed = 0, skipped = 0;
  size_t ran = 0, unjournaled = 0;
  bool reboot = false;
  Json results = Json::array();
  for (const PlannedEntry& entry : plan) {
    auto found = tweaks.find(entry.id);
    if (found == tweaks.end()) {
      results.push_back(skipped_record(entry.id, "нет такого твика в этой версии"));
      ++skipped;
      continue;
    }
    const tweaks::Tweak& tweak = found->second;
    if (tweak.apply_interactive) {
      results.push_back(skipped_record(entry.id, "нужен ввод данных"));
      ++skipped;
      continue;
    }
    tweaks::RunRecord record = run_tweak_cli(tweak, tweaks::Action::apply, entry.options);
    ++ran;
    // Counted apart from ok and failed, so a run can be ok and unjournaled at once.
    if (record.journal_error) ++unjournaled;
    // Both values must be zero: code 0 with failed 1 counts as a failed run, and its tweak's
    // reboot flag is then ignored.
    if (record.outcome.code == 0 && record.outcome.failed == 0) {
      ++ok;
      reboot = reboot || tweak.reboot;
    } else {
      ++failed;
    }
    results.push_back(run_record_json(tweak, record, RESULT_LINES));
  }
  Json summary = Json::object();
  // Equals ok + failed + skipped, as each entry raises exactly one of the three.
  summary["total"] = plan.size();
  summary["ok"] = ok;
  summary["failed"] = failed;
  summary["skipped"] = skipped;
  summary["reboot"] = reboot;
  // Beside the counts: a clean-looking run that its history cannot undo is no clean run.
  if (unjournaled) summary["journal"] = tweaks::unjournaled_note(unjournaled, ran);
  summary["results"] = std::move(results);
  return summary;
}

ModeResult run_mode(const CliArgs& args) {
  std::string id = args.value("--run").value_or("");
  // Parsed before the catalog is loaded, so a bad action ends the mode without that work.
  const tweaks::Action action = TRY(tweaks::parse_action(args.value("--action").value_or("apply")));
  const tweaks::TweakMap tweaks = TRY(cli_load_tweaks());
  const tweaks::Tweak& tweak = *TRY(tweaks::find_tweak(tweaks, id));
  if (action == tweaks::Action::apply ? tweak.apply_interactive : tweak.revert_interactive)
    return std::unexpected("твику нужен ввод данных — без окна он не запускается");
  return run_record_json(tweak, run_tweak_cli(tweak, action, cli_run_options(args.argv)));
}

ModeResult plan_mode(const CliArgs& args) {
  auto profile = args.value("--profile");
  auto level = args.value("--level");
  if (!profile && !level) return std::unexpected("нужен --profile файл или --level уровень");
  const tweaks::LoadedCatalog catalog = TRY(cli_load_catalog());

  Plan plan;
  if (level) plan = TRY(level_plan(catalog.presets, *level));
  // The profile comes second so that its entries win: a level giving A, B and a profile listing A
  // with options result in B, A, with A carrying the profile's options.
  if (profile) TRY(add_profile_entries(plan, *profile));
  return run_plan(plan, catalog.map);
}

}  // namespace quorvant::cli
