/*
 * Sends a question to the owner's page as an event and blocks the asking thread until the reply
 * comes or time runs out. ui_request registers a channel under a new id, emits the event and
 * sleeps in receive; deliver_ui_reply, called from another thread, takes that entry out and wakes
 * the sleeper through send. The table's lock and a channel's lock are not held together. The two
 * EventOwnerBridge questions are thin layers that turn the JSON answer into a bool or a result.
 */
#include "remote/owner_bridge.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "core/json.h"
#include "platform/clock.h"
#include "shell/events.h"

namespace quorvant::remote {
namespace {

// A one-shot channel: the table holds it as the sending end, the waiting request as the receiver.
struct Channel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<Json> value;
};

struct PendingTable {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<Channel>> waiting;
};

PendingTable& pending() {
  static PendingTable table;
  return table;
}

std::atomic<std::uint64_t> next_request_id{1};

void send(Channel& channel, Json value) {
  std::lock_guard lock(channel.mutex);
  channel.value = std::move(value);
  channel.arrived.notify_all();
}

std::optional<Json> receive(Channel& channel, std::chrono::milliseconds wait) {
  std::unique_lock lock(channel.mutex);
  auto ready = [&] { return channel.value.has_value(); };
  auto now = platform::monotonic_now();
  // Comparing with the time that is left keeps now + wait from being computed when it would pass
  // MonoTime::max(); such a wait gets no deadline.
  if (wait > platform::MonoTime::max() - now) {
    channel.arrived.wait(lock, ready);
  } else {
    channel.arrived.wait_until(lock, now + wait, ready);
  }
  return std::move(channel.value);
}

std::shared_ptr<Channel> take_entry(std::uint64_t id) {
  PendingTable& table = pending();
  std::lock_guard lock(table.mutex);
  auto found = table.waiting.find(id);
  if (found == table.waiting.end()) return nullptr;
  auto channel = std::move(found->second);
  table.waiting.erase(found);
  return channel;
}

}  // namespace

std::optional<Json> ui_request(std::string_view event, Json payload, std::chrono::milliseconds wait) {
  std::uint64_t id = next_request_id.fetch_add(1);
  auto channel = std::make_shared<Channel>();
  {
    PendingTable& table = pending();
    std::lock_guard lock(table.mutex);
    // Registered before the event goes out, since a reply that came earlier than its entry would
    // be dropped as unknown. The table and this call share the channel, so a reply that took the
    // entry just before the time-out still writes to a live object.
    table.waiting[id] = channel;
  }
  payload["reqId"] = id;
  (void)shell::emit_event(event, payload);
  auto answer = receive(*channel, wait);
  (void)take_entry(id);
  return answer;
}

void forget_ui_requests() {
  PendingTable& table = pending();
  std::lock_guard lock(table.mutex);
  // A request still waiting keeps its own channel but can't be reached any more, so it would sleep
  // until its deadline.
  table.waiting.clear();
  next_request_id.store(1);
}

void deliver_ui_reply(std::uint64_t id, Json value) {
  // Removing the entry first makes the first answer the only one delivered.
  if (auto channel = take_entry(id)) send(*channel, std::move(value));
}

bool EventOwnerBridge::ask_owner_consent(const PeerInfo& peer) {
  Json payload = Json::object();
  payload["peer"] = write_peer_info(peer);
  auto answer = ui_request("service-request", std::move(payload), timing_.consent_wait);
  if (!answer || !answer->is_object()) return false;
  auto allow = answer->find("allow");
  // Only a JSON true counts as consent: a missing key, 1 or "true" is a refusal.
  return allow != answer->end() && allow->is_boolean() && allow->get<bool>();
}

std::expected<Json, std::string> EventOwnerBridge::run_remote_command(std::string_view cmd, const Json& args) {
  Json payload = Json::object();
  payload["cmd"] = std::string(cmd);
  payload["args"] = args;
  auto answer = ui_request("service-cmd", std::move(payload), timing_.command_wait);
  if (!answer) return std::unexpected(std::string(NO_PAGE_ANSWER));
  if (answer->is_object()) {
    auto ok = answer->find("ok");
    if (ok != answer->end() && ok->is_boolean() && ok->get<bool>()) {
      auto result = answer->find("result");
      // A command that succeeded without a result gives null, which keeps it apart from an error.
      return result != answer->end() ? *result : Json(nullptr);
    }
    auto error = answer->find("error");
    if (error != answer->end() && error->is_string()) return std::unexpected(error->get<std::string>());
  }
  return std::unexpected(std::string(COMMAND_NOT_DONE));
}

void EventOwnerBridge::emit_service_event(const Json& payload) { (void)shell::emit_event("service-event", payload); }

}  // namespace quorvant::remote
