#include "updater/update_jobs.h"

#include <mutex>
#include <optional>

#include "core/json.h"
#include "shell/background.h"
#include "shell/events.h"
#include "shell/product.h"
#include "updater/installer_download.h"
#include "updater/manifest.h"
#include "updater/update_check.h"

namespace quorvant::updater {
namespace {

constexpr std::string_view EVENT = "update-event";

// The one job slot and the background job started last. Never destroyed: a job still running
// when the process ends goes with it.
struct JobSlot {
  std::mutex mutex;
  bool busy = false;  // from the start until the job has recorded its installer
  std::optional<shell::JobId> last;
};

JobSlot& job_slot() {
  static JobSlot* slot = new JobSlot();
  return *slot;
}

void emit_progress(const char* phase, std::uint64_t done, std::uint64_t total) {
  shell::emit_event(EVENT, Json{{"phase", phase}, {"done", done}, {"total", total}});
}

// Runs `job` in the background: records its installer, frees the slot, then sends the last event.
template <class Job>
std::expected<void, std::string> start_job(Job job) {
  JobSlot& slot = job_slot();
  std::optional<shell::JobId> previous;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.busy) return std::unexpected(UPDATE_JOB_BUSY);
    slot.busy = true;
    previous = slot.last;
    try {
      // Started under the lock, so that a waiter never finds the slot taken and no job in it.
      slot.last = shell::start_background("update-job", [&slot, job = std::move(job)](std::stop_token) mutable {
        std::expected<PreparedInstaller, std::string> result = job();
        if (result) set_prepared_installer(*result);
        {
          std::lock_guard freed(slot.mutex);
          slot.busy = false;
        }
        if (result)
          shell::emit_event(EVENT, Json{{"phase", "ready"}, {"version", result->version}});
        else
          shell::emit_event(EVENT, Json{{"phase", "error"}, {"msg", result.error()}});
      });
    } catch (...) {
      slot.busy = false;
      throw;
    }
  }
  // The previous job freed the slot before its last event; at most that event is still on its
  // way. A listener of that event starting this job runs on the previous job itself, which the
  // owner does not wait for.
  if (previous) shell::wait_background(*previous);
  return {};
}

}  // namespace

std::expected<void, std::string> start_download_job(std::string channel) {
  return start_job([channel = std::move(channel)]() -> std::expected<PreparedInstaller, std::string> {
    // An old, validly signed manifest replayed by the update address must not install an older
    // release; without a cache, the download says that a check comes first.
    if (auto cached = read_update_cache(channel)) {
      const std::string& offered = cached->manifest.version;
      if (compare_versions(offered, shell::PRODUCT_VERSION) != 1)
        return std::unexpected("Версия " + offered + " не новее установленной " + std::string(shell::PRODUCT_VERSION));
    }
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

void wait_for_update_job() {
  JobSlot& slot = job_slot();
  std::optional<shell::JobId> last;
  {
    std::lock_guard lock(slot.mutex);
    last = slot.last;
  }
  if (last) shell::wait_background(*last);
}

}  // namespace quorvant::updater
