/*
 * Spreads the chunks of one call over the calling thread and resident helpers. A call queues a
 * shared Task, wakes the helpers and then works on the task itself; raising `next` claims an
 * index, so no index runs twice. The caller leaves once `done` has reached the count. The mutex
 * guards the queue and the number of live helpers, and is not held while a body runs.
 */
#include "tweaks/chunk_workers.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>

#include "shell/background.h"

namespace quorvant::tweaks {
namespace {

constexpr std::size_t HELPERS = 7;

// One call's chunks: whoever claims an index runs it.
struct Task {
  // Belongs to the caller. A helper that arrives after the caller has left finds `next` past the
  // count and does not touch it.
  const std::function<void(std::size_t)>* body;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
};

void work_on(Task& task) {
  for (std::size_t i; (i = task.next.fetch_add(1)) < task.count;) {
    (*task.body)(i);
    if (task.done.fetch_add(1) + 1 == task.count) task.done.notify_all();
  }
}

class Helpers {
 public:
  void run(std::size_t count, const std::function<void(std::size_t)>& body) {
    auto task = std::make_shared<Task>(&body, count);
    {
      std::lock_guard lock(mutex_);
      start_missing_locked();
      tasks_.push_back(task);
    }
    wake_.notify_all();
    work_on(*task);
    for (std::size_t done; (done = task->done.load()) < count;) task->done.wait(done);
    std::lock_guard lock(mutex_);
    std::erase(tasks_, task);
  }

 private:
  void start_missing_locked() {
    while (alive_ < HELPERS) {
      try {
        shell::start_background("status-chunks", [this](std::stop_token stop) { help(std::move(stop)); });
      } catch (...) {
        return;  // the caller does the chunks itself
      }
      // Counted under the mutex that help() must take first, so a helper cannot lower the number
      // before it was raised here.
      ++alive_;
    }
  }

  void help(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, stop, [&] { return !tasks_.empty(); });
      if (stop.stop_requested()) break;
      std::shared_ptr<Task> task = tasks_.front();
      if (task->next.load() >= task->count) {
        tasks_.pop_front();  // every chunk is taken; its caller waits for the last ones
        continue;
      }
      lock.unlock();
      work_on(*task);
      lock.lock();
    }
    --alive_;
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::shared_ptr<Task>> tasks_;
  std::size_t alive_ = 0;
};

// Never destroyed: helpers may still be waiting on it when the process exits.
Helpers& helpers() {
  static Helpers* h = new Helpers;
  return *h;
}

}  // namespace

void run_chunks(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  helpers().run(count, body);
}

}  // namespace quorvant::tweaks
