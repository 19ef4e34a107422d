/*
 * Keeps one process-wide exit handler behind a mutex.
 */
#include "shell/app_exit.h"

#include <mutex>

namespace quorvant::shell {
namespace {
std::mutex mutex;
std::function<void(int)> handler;
}  // namespace

void set_app_exit_handler(std::function<void(int)> h) {
  std::lock_guard lock(mutex);
  handler = std::move(h);
}

void request_app_exit(int code) {
  std::function<void(int)> h;
  {
    std::lock_guard lock(mutex);
    h = handler;
  }
  // Called on a copy with the mutex released, so the handler may itself use these functions.
  if (h) h(code);
}

}  // namespace quorvant::shell
