/*
 * Runs a job on a new thread with a chosen stack size and waits until it ends.
 */
#include "platform/thread.h"

#include <pthread.h>

#include "platform/fs.h"

namespace quorvant::platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> job;
};

void* thread_main(void* data) {
  auto* start = static_cast<Start*>(data);
  // Linux allows 15 characters and a terminator; a longer name would be refused, not shortened.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->job();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                                          std::function<void()> job) {
  // Lives on the caller's stack, which is valid only because the join below outlasts the job.
  Start start{name, std::move(job)};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(system_error_text(rc));
  // The pthread calls return their error code instead of setting errno; rc carries it past the
  // attribute clean-up.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(system_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

void name_current_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace quorvant::platform
