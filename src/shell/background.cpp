/*
 * Runs each job on its own thread and tracks it in one mutex-guarded list. A finishing job only
 * marks its entry ended and wakes the waiters; it cannot join itself, so a later start or wait
 * moves the thread out of the list. The join then happens in the jthread's destructor, after the
 * mutex is released.
 */
#include "shell/background.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace quorvant::shell {
namespace {

struct Entry {
  JobId id;
  std::string name;
  std::jthread thread;
  bool ended = false;
};

// Never destroyed: the owner adds nothing to the exit, and threads still running then go with
// the process.
struct Owner {
  std::mutex mutex;
  std::condition_variable changed;
  std::list<Entry> entries;  // under mutex
  JobId last_id = 0;         // under mutex
};

Owner& owner() {
  static Owner* instance = new Owner();
  return *instance;
}

bool is_current(const Entry& e) { return e.thread.get_id() == std::this_thread::get_id(); }

// Moves the threads of ended jobs (but the caller's own) out of the list, for joining unlocked.
std::vector<std::jthread> take_ended(Owner& o) {
  std::vector<std::jthread> out;
  for (auto it = o.entries.begin(); it != o.entries.end();) {
    if (it->ended && !is_current(*it)) {
      // Moved out before the erase, because destroying an entry that still owns its thread would
      // join it under the mutex.
      out.push_back(std::move(it->thread));
      it = o.entries.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void mark_ended(Owner& o, JobId id) {
  std::lock_guard lock(o.mutex);
  for (Entry& e : o.entries)
    if (e.id == id) e.ended = true;
  o.changed.notify_all();
}

}  // namespace

JobId start_background(std::string name, BackgroundJob job) {
  Owner& o = owner();
  std::vector<std::jthread> ended;
  JobId id;
  {
    std::lock_guard lock(o.mutex);
    ended = take_ended(o);
    // Ids count up from 1 and are not reused; a start that throws still uses one up.
    id = ++o.last_id;
    // The mutex stays held until entry.thread is set, so a job that ends or waits at once blocks
    // until its entry is complete.
    Entry& entry = o.entries.emplace_back(Entry{id, name, {}, false});
    try {
      entry.thread = std::jthread([&o, id, name, job = std::move(job)](std::stop_token stop) mutable {
        platform::name_current_thread(name);
        job(std::move(stop));
        job = nullptr;  // release what the job holds before it counts as ended
        mark_ended(o, id);
      });
    } catch (...) {
      o.entries.pop_back();
      throw;
    }
  }
  return id;  // `ended` joins here, unlocked
}

void request_background_stop(JobId id) {
  Owner& o = owner();
  std::lock_guard lock(o.mutex);
  for (Entry& e : o.entries)
    if (e.id == id && !e.ended) e.thread.request_stop();
}

void wait_background(JobId id) {
  Owner& o = owner();
  std::jthread thread;
  {
    std::unique_lock lock(o.mutex);
    auto find = [&] { return std::find_if(o.entries.begin(), o.entries.end(), [&](const Entry& e) { return e.id == id; }); };
    auto it = find();
    if (it == o.entries.end() || is_current(*it)) return;
    // Looked up again on each wake, since another waiter or a start may have erased the entry
    // while the mutex was free.
    o.changed.wait(lock, [&] { it = find(); return it == o.entries.end() || it->ended; });
    if (it == o.entries.end()) return;
    // Declared outside the locked block, so the join comes at the function's return, with the
    // mutex free.
    thread = std::move(it->thread);
    o.entries.erase(it);
  }
}

std::vector<std::string> running_background_jobs() {
  Owner& o = owner();
  std::lock_guard lock(o.mutex);
  std::vector<std::string> names;
  for (const Entry& e : o.entries)
    if (!e.ended) names.push_back(e.name);
  return names;
}

void wait_all_background() {
  Owner& o = owner();
  for (;;) {
    std::vector<std::jthread> ended;
    {
      std::unique_lock lock(o.mutex);
      auto others_ended = [&] {
        return std::all_of(o.entries.begin(), o.entries.end(), [](const Entry& e) { return e.ended || is_current(e); });
      };
      o.changed.wait(lock, others_ended);
      ended = take_ended(o);
      // Nothing taken means no entry is left but perhaps the caller's own. Otherwise the joins run
      // unlocked at the end of this pass, and the next one catches jobs started meanwhile.
      if (ended.empty()) return;
    }
  }
}

void stop_all_background() {
  Owner& o = owner();
  {
    std::lock_guard lock(o.mutex);
    for (Entry& e : o.entries) e.thread.request_stop();
  }
  wait_all_background();
}

}  // namespace quorvant::shell
