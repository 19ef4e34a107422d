// A test receiver of page events: installed as the event sink for its lifetime, it records every
// event and lets a test wait for one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace quorvant::testing {

class EventRecorder {
 public:
  EventRecorder();
  ~EventRecorder();  // removes the sink
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  // Every event so far, in arrival order.
  std::vector<std::pair<std::string, Json>> events() const;
  // The payloads of the events named `name`, in arrival order.
  std::vector<Json> payloads(std::string_view name) const;
  // Waits until at least `count` events named `name` have arrived; returns the last of them, or
  // nothing when `timeout` passed first.
  std::optional<Json> wait_for(std::string_view name, std::size_t count = 1,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace quorvant::testing
