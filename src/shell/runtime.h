// The shared asynchronous runtime, started on first use and kept until the process ends: a few
// threads that run tasks and timers (which must not block), and a blocking pool that grows
// (shell/blocking_pool.h) for everything that may wait: child processes, files, devices, dialogs.
// Asio users reach the runtime itself through shell/runtime_asio.h.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace quorvant::shell {

// Runs `job` on the blocking pool. A job must not throw.
void spawn_blocking(std::move_only_function<void()> job);

// Runs `f` on the blocking pool; the future carries its result or its exception.
template <class F>
auto run_blocking(F f) -> std::future<std::invoke_result_t<F&>> {
  std::packaged_task<std::invoke_result_t<F&>()> task(std::move(f));
  auto result = task.get_future();
  spawn_blocking(std::move(task));
  return result;
}

}  // namespace quorvant::shell
