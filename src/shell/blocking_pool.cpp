#include "shell/blocking_pool.h"

#include "shell/background.h"

namespace quorvant::shell {

BlockingPool::BlockingPool(Options options) : options_(options) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
  if (idle_ > 0) {
    --idle_;
    ++wakeups_;
    wake_.notify_one();
  } else if (threads_ < options_.max_threads) {
    ++threads_;
    try {
      start_background("blocking-pool", [this](std::stop_token stop) { worker(std::move(stop)); });
    } catch (...) {
      --threads_;
      throw;
    }
  }
}

void BlockingPool::worker(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!queue_.empty()) {
      auto job = std::move(queue_.front());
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
  if (--threads_ == 0) ended_.notify_all();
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
