#include "shell/events.h"

#include <memory>
#include <mutex>

#include "core/json.h"

namespace quorvant::shell {
namespace {
std::mutex mutex;
std::shared_ptr<const EventSink> sink;
}  // namespace

void set_event_sink(EventSink s) {
  auto next = s ? std::make_shared<const EventSink>(std::move(s)) : nullptr;
  std::lock_guard lock(mutex);
  sink = std::move(next);
}

void emit_event(std::string_view name, const Json& payload) {
  std::shared_ptr<const EventSink> current;
  {
    std::lock_guard lock(mutex);
    current = sink;
  }
  if (!current) return;
  try {
    (*current)(name, payload);
  } catch (...) {
    // delivery failures are ignored by design
  }
}

}  // namespace quorvant::shell
