// A thread pool for blocking work that grows instead of queueing: a job that finds no idle
// thread gets a new one, so a call that blocks for ever (a hung PowerShell, an open file
// dialog) never delays the jobs behind it. Idle threads end after a keep-alive time, or at once
// when the background-work owner asks them to stop; the owner (shell/background.h) starts them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

namespace quorvant::shell {

class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 512;  // beyond this, jobs wait for a thread to come free
    std::chrono::milliseconds keep_alive{10'000};
  };

  explicit BlockingPool(Options options);
  // Waits for every queued and running job to finish and for the threads to end.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread. A job must not throw.
  void submit(std::move_only_function<void()> job);

  std::size_t thread_count() const;
  std::size_t idle_count() const;

 private:
  void worker(std::stop_token stop);

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable ended_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;     // waiting threads not yet promised a job
  std::size_t wakeups_ = 0;  // jobs promised to waiting threads
  bool stopping_ = false;
};

}  // namespace quorvant::shell
