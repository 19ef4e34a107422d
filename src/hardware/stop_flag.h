// The stop flag of a worker thread: set once to ask the worker to end; the worker's sleeps
// wake up when it is set, and the worker marks when it has finished its last act.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quorvant::hardware {

class StopFlag {
 public:
  // Asks the worker to stop (sequentially consistent); returns whether it was already asked.
  bool request() {
    std::lock_guard lock(mutex_);
    bool was = stop_;
    stop_ = true;
    changed_.notify_all();
    return was;
  }
  bool requested() const {
    std::lock_guard lock(mutex_);
    return stop_;
  }
  // Sleeps for `duration` or until a stop is requested; returns whether it was requested.
  bool sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, duration, [&] { return stop_; });
    return stop_;
  }
  // Called by the worker as it ends.
  void mark_finished() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  // Set by the worker while it may leave something driven (a fan at a set duty) that it must
  // hand back as it ends; a stop that sees it clear has nothing to wait for.
  void set_holding(bool holding) {
    std::lock_guard lock(mutex_);
    holding_ = holding;
  }
  bool holding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  // Waits up to `timeout` for the worker to end; returns whether it has.
  bool wait_finished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return finished_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool finished_ = false;
  bool holding_ = false;
};

using StopFlagPtr = std::shared_ptr<StopFlag>;

}  // namespace quorvant::hardware
