/*
 * Runs jobs on threads that are added only as waiting jobs show a need for them. submit queues a
 * job, then promises it to an idle thread, starts the first thread, or leaves it to a watcher that
 * adds threads as jobs age. One mutex guards the queue, counters and flags, and wakeups_ plus
 * starting_ tells how many queued jobs already have a thread coming. The destructor waits until
 * the workers and the watcher have ended.
 */
#include "shell/blocking_pool.h"

#include "shell/background.h"

namespace quorvant::shell {

BlockingPool::BlockingPool(Options options) : options_(options) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  watch_.notify_all();
  ended_.wait(lock, [&] { return all_ended_locked(); });
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  std::lock_guard lock(mutex_);
  queue_.push_back({std::move(job), platform::monotonic_now()});
  if (idle_ > 0) {
    // The submitter moves the count itself, before the thread wakes. With one idle thread, two
    // quick submits see idle_ as 1 and then 0, so the second cannot be promised the same thread.
    --idle_;
    ++wakeups_;
    wake_.notify_one();
  } else if (threads_ == 0) {
    start_worker_locked();
  } else if (!watching_ && threads_ < options_.max_threads) {
    watching_ = true;
    try {
      start_background("blocking-pool-watch", [this](std::stop_token stop) { watch(std::move(stop)); });
    } catch (...) {
      watching_ = false;
      throw;
    }
  }
}

void BlockingPool::start_worker_locked() {
  ++threads_;
  ++starting_;
  try {
    start_background("blocking-pool", [this](std::stop_token stop) { worker(std::move(stop)); });
  } catch (...) {
    --threads_;
    --starting_;
    throw;
  }
}

// Adds a thread whenever the first job without one has waited grow_after; ends when every
// queued job has a thread coming, the pool is full, or the pool stops.
void BlockingPool::watch(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stopping_ && !stop.stop_requested() && threads_ < options_.max_threads) {
    // With one wakeup and one starting thread, covered is 2, so queue_[2], the third job, sets the
    // due time.
    std::size_t covered = wakeups_ + starting_;
    if (queue_.size() <= covered) break;
    platform::MonoTime due = queue_[covered].since + options_.grow_after;
    if (platform::monotonic_now() >= due) {
      start_worker_locked();
      continue;
    }
    watch_.wait_until(lock, stop, due, [&] { return stopping_; });
  }
  watching_ = false;
  if (all_ended_locked()) ended_.notify_all();
}

void BlockingPool::worker(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  --starting_;
  for (;;) {
    while (!queue_.empty()) {
      auto job = std::move(queue_.front().job);
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release what the job captured before taking the lock again
      lock.lock();
    }
    if (stopping_) break;
    ++idle_;
    bool woken = wake_.wait_for(lock, stop, options_.keep_alive, [&] { return wakeups_ > 0 || stopping_; });
    if (woken && wakeups_ > 0) {
      --wakeups_;
      continue;
    }
    --idle_;  // kept alive long enough, or stopping
    if (!queue_.empty() && !stopping_) continue;
    break;
  }
  --threads_;
  // Notified under the lock, so the destructor cannot go on and destroy ended_ during this call.
  if (all_ended_locked()) ended_.notify_all();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

}  // namespace quorvant::shell
