/*
 * Installs a callback as the process's event sink that appends each event under the mutex and
 * wakes waiters, so the queries can run on another thread than the one that emits.
 */
#include "support/event_recorder.h"

#include "shell/events.h"

namespace quorvant::testing {

EventRecorder::EventRecorder() {
  shell::set_event_sink([this](std::string_view name, const Json& payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
    arrived_.notify_all();
  });
}

// The sink captured `this`, so it has to go before the members it writes to.
EventRecorder::~EventRecorder() { shell::set_event_sink(nullptr); }

std::vector<std::pair<std::string, Json>> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Json> EventRecorder::payloads(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& [n, p] : events_)
    if (n == name) out.push_back(p);
  return out;
}

std::optional<Json> EventRecorder::wait_for(std::string_view name, std::size_t count,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<Json> last;
  // Rescans from the first event, so earlier arrivals count: with `count` 2 and three matches
  // recorded, it returns the third payload at once.
  auto enough = [&] {
    std::size_t seen = 0;
    for (const auto& [n, p] : events_) {
      if (n != name) continue;
      ++seen;
      last = p;
    }
    return seen >= count;
  };
  if (!arrived_.wait_for(lock, timeout, enough)) return std::nullopt;
  return last;
}

}  // namespace quorvant::testing
