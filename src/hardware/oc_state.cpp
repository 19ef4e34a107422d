#include "hardware/oc_state.h"

#include <mutex>

#include "core/locked.h"

namespace quorvant::hardware {
namespace {

core::Locked<std::optional<OcSettings>> applied;
core::Locked<std::optional<OcSettings>> dry;
core::Locked<std::optional<std::string>> recovered;

}  // namespace

std::atomic<bool> soft_oc_running{false};
std::atomic<bool> soft_oc_cancel{false};

std::optional<OcSettings> applied_settings() { return applied.get(); }
void set_applied_settings(std::optional<OcSettings> settings) { applied.set(std::move(settings)); }

std::optional<OcSettings> dry_settings() { return dry.get(); }
void set_dry_settings(std::optional<OcSettings> settings) { dry.set(std::move(settings)); }

std::optional<std::string> recovered_message() { return recovered.get(); }
void set_recovered_message(std::string message) { recovered.set(std::move(message)); }

void forget_oc_state() {
  applied.set(std::nullopt);
  dry.set(std::nullopt);
  recovered.set(std::nullopt);
  soft_oc_running = false;
  soft_oc_cancel = false;
}

std::pair<std::optional<OcSettings>, std::optional<std::string>> applied_and_recovered() {
  std::lock_guard lock(applied.mutex);
  return {applied.value, recovered.get()};
}

}  // namespace quorvant::hardware
