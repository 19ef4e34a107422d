/*
 * Runs one io_context on a group of named threads, which the work guard keeps in run() even while
 * no task is queued. A thread-local pointer set by each worker lets current() tell which runtime
 * the calling thread belongs to.
 */
#include "shell/io_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <latch>

#include "platform/thread.h"

namespace quorvant::shell {
namespace {

// The runtime whose worker this thread is, if any.
thread_local const IoRuntime* current_runtime = nullptr;

}  // namespace

IoRuntime::IoRuntime(int workers, const std::string& name) : work_(boost::asio::make_work_guard(context_)) {
  std::latch named(workers);
  for (int i = 0; i < workers; ++i) {
    workers_.emplace_back([this, &named, name] {
      platform::name_current_thread(name);
      current_runtime = this;
      named.count_down();
      context_.run();
    });
  }
  // The workers use this local latch by reference, so the constructor must not return before each
  // has counted down.
  named.wait();
}

IoRuntime* IoRuntime::start(int workers, const std::string& name) {
  try {
    return new IoRuntime(workers, name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvant: the runtime %s could not be built: %s\n", name.c_str(), e.what());
    std::abort();
  }
}

const IoRuntime* IoRuntime::current() { return current_runtime; }

}  // namespace quorvant::shell
