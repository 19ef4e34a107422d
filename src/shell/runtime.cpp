#include "shell/runtime_asio.h"

#include "shell/blocking_pool.h"
#include "shell/io_runtime.h"

namespace quorvant::shell {
namespace {

// Tasks only await; whatever blocks goes to the pool, so two task threads are plenty.
constexpr int TASK_THREADS = 2;

// Built on first use and never destroyed, like the task threads.
struct Runtime {
  IoRuntime* tasks = IoRuntime::start(TASK_THREADS, "quorvant-tasks");
  BlockingPool pool{BlockingPool::Options{}};
};

Runtime& runtime() {
  static Runtime* instance = new Runtime();
  return *instance;
}

}  // namespace

boost::asio::io_context& runtime_context() { return runtime().tasks->context(); }

void spawn_blocking(std::move_only_function<void()> job) { runtime().pool.submit(std::move(job)); }

}  // namespace quorvant::shell
