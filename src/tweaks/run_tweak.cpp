#include "tweaks/run_tweak.h"

#include <thread>

#include "shell/events.h"
#include "tweaks/check_status.h"
#include "tweaks/journal.h"
#include "tweaks/snapshot.h"

namespace quorvant::tweaks {
namespace {

struct RunJob {
  Tweak tweak;
  std::string action;
  std::shared_ptr<std::mutex> run_lock;
  std::shared_ptr<Locked<SystemState>> snapshot;
  std::uint64_t run_id;
  std::map<std::string, std::string> opts;
};

void send_done(const RunJob& job, const RunOutcome& outcome, TweakStatus status) {
  RunEvent done = new_run_event(job.run_id, "done", job.tweak.id, job.action);
  done.code = outcome.code;
  done.failed = outcome.failed;
  done.status = status_text(status);
  done.backup = outcome.backup;
  emit_run_event(done);
}

void run_worker(RunJob job) {
  std::lock_guard run(*job.run_lock);
  emit_run_event(new_run_event(job.run_id, "started", job.tweak.id, job.action));

  LineSink sink = [&](std::string line) { emit_run_line(job.run_id, job.tweak.id, job.action, std::move(line)); };
  RunOutcome outcome = run_tweak_action(job.tweak, job.action, sink, job.opts);

  if (auto kinds = snapshot_kinds(job.tweak.checks); !kinds.empty()) {
    SystemState fresh = query_system_state(kinds);
    std::lock_guard lock(job.snapshot->mutex);
    merge_system_state(job.snapshot->value, std::move(fresh));
  }
  TweakStatus status;
  {
    std::lock_guard lock(job.snapshot->mutex);
    status = aggregate_checks(job.tweak.checks, job.snapshot->value);
  }

  append_journal(run_journal_entry(job.tweak, job.action, outcome, status_text(status)));

  send_done(job, outcome, status);
}

}  // namespace

RunEvent new_run_event(std::uint64_t run_id, std::string kind, const std::string& id, const std::string& action) {
  return RunEvent{run_id, std::move(kind), id, action, {}, {}, {}, {}, {}};
}

Json run_event_json(const RunEvent& e) {
  return Json{{"runId", e.run_id},       {"kind", e.kind},     {"id", e.id},
              {"action", e.action},      {"line", core::optional_json(e.line)}, {"code", core::optional_json(e.code)},
              {"failed", core::optional_json(e.failed)}, {"status", core::optional_json(e.status)}, {"backup", core::optional_json(e.backup)}};
}

void emit_run_event(const RunEvent& event) { shell::emit_event("run-event", run_event_json(event)); }

void emit_run_line(std::uint64_t run_id, const std::string& id, const std::string& action, std::string line) {
  RunEvent event = new_run_event(run_id, "line", id, action);
  event.line = std::move(line);
  emit_run_event(event);
}

std::expected<std::uint64_t, std::string> run_tweak(AppState& state, const std::string& id, const std::string& action,
                                                    std::map<std::string, std::string> opts) {
  if (action != "apply" && action != "revert") return std::unexpected("неизвестное действие " + action);
  std::optional<Tweak> tweak;
  {
    std::lock_guard lock(state.tweaks.mutex);
    if (auto it = state.tweaks.value.find(id); it != state.tweaks.value.end()) tweak = it->second;
  }
  if (!tweak) return std::unexpected("нет твика " + id);
  std::uint64_t run_id = ++state.run_counter;
  emit_run_event(new_run_event(run_id, "queued", id, action));
  RunJob job{std::move(*tweak), action, state.run_lock, state.snapshot, run_id, std::move(opts)};
  try {
    std::thread(run_worker, std::move(job)).detach();
  } catch (const std::system_error&) {
    // No worker: the run still ends, so the page is not left waiting.
    RunEvent done = new_run_event(run_id, "done", id, action);
    done.code = -1;
    done.failed = 0;
    done.status = status_text(TweakStatus::Unknown);
    emit_run_event(done);
  }
  return run_id;
}

}  // namespace quorvant::tweaks
