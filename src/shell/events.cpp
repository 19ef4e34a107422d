/*
 * Fans a named event out to one replaceable sink, reached through run_on_main_thread, and to any
 * number of listeners, called directly on the emitting thread. A process-wide hub holds both
 * registrations under one mutex. emit_event copies shared pointers under that lock and calls the
 * receivers after releasing it, so a handler may itself emit, register or remove listeners without
 * deadlock.
 */
#include "shell/events.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/json.h"
#include "shell/main_thread.h"

namespace quorvant::shell {
namespace {

struct Listener {
  std::string name;
  // Shared so that an emission under way keeps the handler alive when its listener is removed
  // meanwhile; the handler can then still run after its EventListener is gone.
  std::shared_ptr<const std::function<void(const Json&)>> handler;
};

struct Hub {
  std::mutex mutex;
  std::shared_ptr<const EventSink> sink;
  std::map<std::uint64_t, Listener> listeners;
  // Starts at 1 because id 0 marks an EventListener that holds no registration.
  std::uint64_t next_id = 1;
};

Hub& hub() {
  static Hub h;
  return h;
}

void remove_listener(std::uint64_t id) {
  if (id == 0) return;
  auto& h = hub();
  std::lock_guard lock(h.mutex);
  h.listeners.erase(id);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

}  // namespace

void set_event_sink(EventSink s) {
  // An empty function becomes a null pointer, which emit_event tests before sending anything to
  // the main thread.
  auto next = s ? std::make_shared<const EventSink>(std::move(s)) : nullptr;
  auto& h = hub();
  std::lock_guard lock(h.mutex);
  h.sink = std::move(next);
}

bool is_valid_event_name(std::string_view name) {
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

std::expected<void, std::string> emit_event(std::string_view name, const Json& payload) {
  if (!is_valid_event_name(name))
    return std::unexpected(std::string("only alphanumeric, '-', '/', ':', '_' permitted for event names"));
  auto& h = hub();
  std::shared_ptr<const EventSink> sink;
  std::vector<std::shared_ptr<const std::function<void(const Json&)>>> handlers;
  {
    std::lock_guard lock(h.mutex);
    sink = h.sink;
    // Ids only grow and the map is ordered by id, so handlers run in the order they were
    // registered.
    for (const auto& [id, listener] : h.listeners)
      if (listener.name == name) handlers.push_back(listener.handler);
  }
  if (sink) {
    // The closure owns the name, the payload and a share of the sink, so it does not depend on the
    // caller's references or on the sink staying installed.
    run_on_main_thread([sink, name = std::string(name), payload = Json(payload)] {
      try {
        (*sink)(name, payload);
      } catch (...) {
        // a receiver's failure is not the sender's concern
      }
    });
  }
  for (const auto& handler : handlers) {
    try {
      (*handler)(payload);
    } catch (...) {
      // as above
    }
  }
  return {};
}

EventListener::EventListener(EventListener&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

EventListener& EventListener::operator=(EventListener&& other) noexcept {
  if (this != &other) {
    // The registration held so far must be removed first, or nothing could remove it once its id
    // is overwritten.
    remove_listener(id_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

EventListener::~EventListener() { remove_listener(id_); }

EventListener listen_event(std::string name, std::function<void(const Json&)> handler) {
  auto& h = hub();
  std::lock_guard lock(h.mutex);
  std::uint64_t id = h.next_id++;
  h.listeners.emplace(id, Listener{std::move(name), std::make_shared<const std::function<void(const Json&)>>(
                                                        std::move(handler))});
  return EventListener(id);
}

}  // namespace quorvant::shell
