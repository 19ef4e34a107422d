/*
 * Starts tweak runs in the background and reports their progress to the page as events. run_tweak
 * checks the request, sends "queued" and hands a RunJob to a background worker; run_worker waits
 * for its turn, sends "started", passes on the output lines and ends with "done". The job holds
 * its own copies and shared pointers, so the worker does not depend on the caller's arguments
 * staying alive.
 */
#include "tweaks/run_tweak.h"

#include <system_error>

#include "core/try.h"
#include "shell/background.h"
#include "shell/events.h"
#include "tweaks/check_status.h"
#include "tweaks/perform_run.h"

namespace quorvant::tweaks {
namespace {

struct RunJob {
  Tweak tweak;
  Action action;
  std::shared_ptr<std::mutex> run_lock;
  std::shared_ptr<Locked<SystemState>> snapshot;
  std::uint64_t run_id;
  RunOptions opts;
};

void send_done(const RunJob& job, const RunRecord& record) {
  RunEvent done = new_run_event(job.run_id, "done", job.tweak.id, action_name(job.action));
  done.code = record.outcome.code;
  done.failed = record.outcome.failed;
  done.status = status_text(record.status);
  done.backup = record.outcome.backup;
  done.journal = record.journal_error;
  emit_run_event(done);
}

void run_worker(RunJob job) {
  // Taken before "started", so a run waiting behind another still shows as queued, and held until
  // after "done", so the next run starts only once this one has reported its end.
  std::lock_guard run(*job.run_lock);
  const std::string action = action_name(job.action);
  emit_run_event(new_run_event(job.run_id, "started", job.tweak.id, action));
  LineSink sink = [&](std::string line) { emit_run_line(job.run_id, job.tweak.id, action, std::move(line)); };
  RunRecord record = perform_run(job.tweak, job.action, job.opts, sink, job.snapshot.get());
  // The page shows the run's lines: one more says that the journal lacks this run.
  if (record.journal_error) sink(*record.journal_error);
  send_done(job, record);
}

}  // namespace

RunEvent new_run_event(std::uint64_t run_id, std::string kind, const std::string& id, const std::string& action) {
  // The empty braces follow RunEvent's declaration order, from line to journal; a field inserted
  // among the members shifts them.
  return RunEvent{run_id, std::move(kind), id, action, {}, {}, {}, {}, {}, {}};
}

Json run_event_json(const RunEvent& e) {
  return Json{{"runId", e.run_id},       {"kind", e.kind},     {"id", e.id},
              {"action", e.action},      {"line", core::optional_json(e.line)}, {"code", core::optional_json(e.code)},
              {"failed", core::optional_json(e.failed)}, {"status", core::optional_json(e.status)}, {"backup", core::optional_json(e.backup)},
              {"journal", core::optional_json(e.journal)}};
}

void emit_run_event(const RunEvent& event) { shell::emit_event("run-event", run_event_json(event)); }

void emit_run_line(std::uint64_t run_id, const std::string& id, const std::string& action, std::string line) {
  RunEvent event = new_run_event(run_id, "line", id, action);
  event.line = std::move(line);
  emit_run_event(event);
}

std::expected<std::uint64_t, std::string> run_tweak(AppState& state, const std::string& id, const std::string& action,
                                                    std::map<std::string, std::string> opts) {
  auto parsed = TRY(parse_action(action));
  Tweak tweak;
  {
    std::lock_guard lock(state.tweaks.mutex);
    auto found = TRY(find_tweak(state.tweaks.value, id));
    // Copied so that the map's lock is released here and not held for the length of the run.
    tweak = *found;
  }
  std::uint64_t run_id = ++state.run_counter;
  // Sent before the worker exists, since the worker may send "started" at once.
  emit_run_event(new_run_event(run_id, "queued", id, action));
  RunJob job{std::move(tweak), parsed, state.run_lock, state.snapshot, run_id, std::move(opts)};
  try {
    // The job is moved into the closure, so the handler below builds its event from run_id, id and
    // action, which are still intact.
    shell::start_background("tweak-run", [job = std::move(job)](std::stop_token) mutable { run_worker(std::move(job)); });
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
