/*
 * Runs an installer download or copy on a background thread, one at a time for the whole process.
 * start_job claims an atomic slot, returns to its caller at once and leaves the outcome to events:
 * progress while the job runs, then one "ready" or "error". Both kinds of job share the slot, so a
 * copy is refused while a download is running.
 */
#include "shell/updater/update_jobs.h"

#include <atomic>
#include <thread>

#include "core/json.h"
#include "shell/events.h"
#include "shell/updater/installer_download.h"

namespace quorvant::shell {
namespace {

constexpr std::string_view EVENT = "update-event";

std::atomic<bool> job_running{false};

void emit_progress(const char* phase, std::uint64_t done, std::uint64_t total) {
  emit_event(EVENT, Json{{"phase", phase}, {"done", done}, {"total", total}});
}

// Runs `job` on its own thread: records its installer, frees the slot, then sends the last event.
template <class Job>
std::expected<void, std::string> start_job(Job job) {
  bool idle = false;
  // The exchange tests and sets in one step, so of two simultaneous calls one gets the slot and
  // the other gets the busy error.
  if (!job_running.compare_exchange_strong(idle, true)) return std::unexpected(UPDATE_JOB_BUSY);
  std::thread([job = std::move(job)]() mutable {
    std::expected<PreparedInstaller, std::string> result = job();
    if (result) set_prepared_installer(*result);
    // Freed before the last event, so a listener that starts another job on receiving it is not
    // refused because of this one. The installer is recorded earlier still, so it is in place when
    // "ready" arrives.
    job_running = false;
    if (result)
      emit_event(EVENT, Json{{"phase", "ready"}, {"version", result->version}});
    else
      emit_event(EVENT, Json{{"phase", "error"}, {"msg", result.error()}});
  }).detach();
  return {};
}

}  // namespace

std::expected<void, std::string> start_download_job(std::string channel) {
  return start_job([channel = std::move(channel)] {
    return download_installer(channel, [](std::uint64_t done, std::uint64_t total) {
      emit_progress("download", done, total);
    });
  });
}

std::expected<void, std::string> start_copy_job(InstallerInfo info) {
  return start_job([info = std::move(info)] {
    return copy_installer(info, [](std::uint64_t done, std::uint64_t total) { emit_progress("copy", done, total); });
  });
}

}  // namespace quorvant::shell
