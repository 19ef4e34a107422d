// A thread pool for blocking work. A job that finds no idle thread waits in the queue; when the
// first job still without a thread has waited `grow_after` (every thread busy all that time), a
// watcher adds a thread, so a call that blocks for ever (a hung PowerShell, an open file dialog)
// delays the jobs behind it by about `grow_after` only, while a burst of short jobs runs on the
// threads there are. Idle threads end after a keep-alive time, or at once when the background-work
// owner asks them to stop; the owner (shell/background.h) starts them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

#include "platform/clock.h"

namespace quorvant::shell {

class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 512;  // beyond this, jobs wait for a thread to come free
    std::chrono::milliseconds keep_alive{10'000};
    std::chrono::milliseconds grow_after{50};
  };

  explicit BlockingPool(Options options);
  // Waits for every queued and running job to finish and for the threads to end.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread. A job must not throw. Thread-safe.
  void submit(std::move_only_function<void()> job);

  std::size_t thread_count() const;
  std::size_t idle_count() const;

 private:
  struct Queued {
    std::move_only_function<void()> job;
    platform::MonoTime since;
  };

  void start_worker_locked();
  void worker(std::stop_token stop);
  void watch(std::stop_token stop);
  bool all_ended_locked() const { return threads_ == 0 && !watching_; }

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any watch_;
  std::condition_variable ended_;
  std::deque<Queued> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;      // waiting threads not yet promised a job
  std::size_t wakeups_ = 0;   // jobs promised to waiting threads
  std::size_t starting_ = 0;  // jobs promised to threads not yet running
  bool watching_ = false;
  bool stopping_ = false;
};

}  // namespace quorvant::shell
