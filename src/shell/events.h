// Events from the back end: a name and a JSON payload, delivered to every page and to the
// back end's own listeners of that name.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::shell {

using EventSink = std::function<void(std::string_view name, const Json& payload)>;

// Installs the pages' receiver of every event (the desktop bridge; a recorder in tests),
// replacing the previous one. It is called through the main-thread seam (shell/main_thread.h),
// so events reach it in the order they were sent.
void set_event_sink(EventSink sink);

// True when every character of `name` is an ASCII letter or digit or one of "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

// Sends `name` with `payload` to the pages and to the listeners of `name`. A name that breaks the
// rule above is refused and nothing is delivered. Senders ignore the result: a failed or
// missing receiver changes nothing for them.
std::expected<void, std::string> emit_event(std::string_view name, const Json& payload);

// A back-end listener; it stops listening when destroyed.
class EventListener {
 public:
  EventListener() = default;
  EventListener(EventListener&& other) noexcept;
  EventListener& operator=(EventListener&& other) noexcept;
  ~EventListener();

 private:
  friend EventListener listen_event(std::string name, std::function<void(const Json&)> handler);
  explicit EventListener(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Calls `handler` on the emitting thread for every event named `name`.
[[nodiscard]] EventListener listen_event(std::string name, std::function<void(const Json&)> handler);

}  // namespace quorvant::shell
