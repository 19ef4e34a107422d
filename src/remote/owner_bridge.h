// The bridge between a host session thread and the owner's page: questions go out as events that
// carry a request id, and the session thread waits until the page answers through
// service_ui_reply or the wait runs out.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.h"
#include "remote/peer_info.h"

namespace quorvant::remote {

inline constexpr const char* NO_PAGE_ANSWER = "Quorvant на этом ПК не ответила";
inline constexpr const char* COMMAND_NOT_DONE = "не выполнено";

// How long the session thread waits for the page; both stay below the helper's own limits.
struct BridgeTiming {
  std::chrono::milliseconds consent_wait = std::chrono::seconds(90);
  std::chrono::milliseconds command_wait = std::chrono::seconds(240);
};

class OwnerBridge {
 public:
  virtual ~OwnerBridge() = default;
  // True only when the page answered {"allow": true, ...} in time.
  virtual bool ask_owner_consent(const PeerInfo& peer) = 0;
  // The page's `result` (null when absent), or its `error` text, "не выполнено" or NO_PAGE_ANSWER.
  virtual std::expected<Json, std::string> run_remote_command(std::string_view cmd, const Json& args) = 0;
  // Emits "service-event"; a failure to emit is ignored.
  virtual void emit_service_event(const Json& payload) = 0;
};

// The bridge over the page events. Thread-safe; each call blocks its caller for up to its wait.
class EventOwnerBridge final : public OwnerBridge {
 public:
  explicit EventOwnerBridge(BridgeTiming timing = {}) : timing_(timing) {}
  bool ask_owner_consent(const PeerInfo& peer) override;
  std::expected<Json, std::string> run_remote_command(std::string_view cmd, const Json& args) override;
  void emit_service_event(const Json& payload) override;

 private:
  BridgeTiming timing_;
};

// Takes the next request id (the first is 1, shared by every request of the process), registers
// it, adds "reqId" to the object `payload`, emits `event` and waits up to `wait` (a wait whose
// deadline cannot be represented has no limit) for the answer; the entry is removed afterwards.
// Nothing after the time-out. Thread-safe.
std::optional<Json> ui_request(std::string_view event, Json payload, std::chrono::milliseconds wait);

// Tests: request ids start again from 1 and no request is registered, as when the process
// starts; call it while no request waits. Thread-safe.
void forget_ui_requests();

// Hands `value` to the request `id` that is still waiting; the first answer wins, later and
// unknown ids are ignored. Never blocks on the waiting side. Thread-safe.
void deliver_ui_reply(std::uint64_t id, Json value);

}  // namespace quorvant::remote
