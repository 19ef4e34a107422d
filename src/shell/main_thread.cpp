/*
 * Keeps one mutex-guarded poster and passes jobs to it, or runs them in place.
 */
#include "shell/main_thread.h"

#include <memory>
#include <mutex>

namespace quorvant::shell {
namespace {
std::mutex mutex;
std::shared_ptr<const MainThreadPoster> poster;
}  // namespace

void set_main_thread_poster(MainThreadPoster p) {
  auto next = p ? std::make_shared<const MainThreadPoster>(std::move(p)) : nullptr;
  std::lock_guard lock(mutex);
  poster = std::move(next);
}

void run_on_main_thread(MainThreadJob job) {
  // This reference keeps the poster alive if another thread replaces it, and lets the call run
  // unlocked, so a job may re-enter these functions.
  std::shared_ptr<const MainThreadPoster> current;
  {
    std::lock_guard lock(mutex);
    current = poster;
  }
  if (current) {
    (*current)(std::move(job));
  } else {
    job();
  }
}

}  // namespace quorvant::shell
