/*
 * Carries one tweak run from the script to its journal line. The order matters: the status is
 * evaluated after the script has ended, from newly queried system state, and the journal line
 * comes last because it contains that status.
 */
#include "tweaks/perform_run.h"

#include "platform/clock.h"
#include "tweaks/check_status.h"
#include "tweaks/journal.h"
#include "tweaks/snapshot.h"

namespace quorvant::tweaks {
namespace {

// The status after the run: the held snapshot with the tweak's kinds refreshed, or those alone.
TweakStatus status_after_run(const Tweak& tweak, Locked<SystemState>* held) {
  std::vector<std::string> kinds = snapshot_kinds(tweak.checks);
  if (!held) return aggregate_checks(tweak.checks, query_system_state(kinds));
  if (!kinds.empty()) {
    SystemState fresh = query_system_state(kinds);  // no lock held while PowerShell runs
    std::lock_guard lock(held->mutex);
    merge_system_state(held->value, std::move(fresh));
  }
  // Taken again after the merge, so the status comes from whatever the snapshot holds at this
  // moment, including a refresh made by another thread in between.
  std::lock_guard lock(held->mutex);
  return aggregate_checks(tweak.checks, held->value);
}

}  // namespace

RunRecord perform_run(const Tweak& tweak, Action action, const RunOptions& options, const LineSink& sink,
                      Locked<SystemState>* held) {
  RunRecord record;
  record.action = action;
  auto started = platform::monotonic_now();
  record.outcome = run_tweak_action(tweak, action_name(action), sink, options);
  // Stopped before the status query, whose time must not count as the script's.
  record.elapsed = platform::monotonic_now() - started;
  record.status = status_after_run(tweak, held);
  auto journaled = append_journal(run_journal_entry(tweak, action_name(action), record.outcome, status_text(record.status)));
  if (!journaled) record.journal_error = journaled.error();
  return record;
}

}  // namespace quorvant::tweaks
