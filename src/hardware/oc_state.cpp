/*
 * Holds the overclocking state shared across the process, in memory only: the applied settings,
 * the dry-mode settings, the recovery message and the two search flags. Each locked value has its
 * own mutex, and the getters hand out copies.
 */
#include "hardware/oc_state.h"

#include <mutex>

#include "core/locked.h"

namespace quorvant::hardware {
namespace {

core::Locked<std::optional<OcSettings>> applied;
core::Locked<std::optional<OcSettings>> dry;
// The two parts of "recovered".
struct Recovered {
  // Kept apart so that each setter replaces its own part and leaves the other, whichever is set
  // first.
  std::optional<std::string> fans;
  std::optional<std::string> search;
};
core::Locked<Recovered> recovered;

std::optional<std::string> joined(const Recovered& r) {
  if (!r.fans) return r.search;
  // An empty search text adds nothing, which avoids a trailing space after the fan notice.
  if (!r.search || r.search->empty()) return r.fans;
  return *r.fans + " " + *r.search;
}

}  // namespace

std::atomic<bool> soft_oc_running{false};
std::atomic<bool> soft_oc_cancel{false};

std::optional<OcSettings> applied_settings() { return applied.get(); }
void set_applied_settings(std::optional<OcSettings> settings) { applied.set(std::move(settings)); }

std::optional<OcSettings> dry_settings() { return dry.get(); }
void set_dry_settings(std::optional<OcSettings> settings) { dry.set(std::move(settings)); }

std::optional<std::string> recovered_message() { return joined(recovered.get()); }

void set_recovered_message(std::string message) {
  std::lock_guard lock(recovered.mutex);
  recovered.value.search = std::move(message);
}

void set_gpu_fan_notice(std::optional<std::string> notice) {
  std::lock_guard lock(recovered.mutex);
  recovered.value.fans = std::move(notice);
}

void forget_oc_state() {
  applied.set(std::nullopt);
  dry.set(std::nullopt);
  recovered.set({});
  soft_oc_running = false;
  soft_oc_cancel = false;
}

std::pair<std::optional<OcSettings>, std::optional<std::string>> applied_and_recovered() {
  std::lock_guard lock(applied.mutex);
  // recovered's mutex is taken while applied's is held; code that needs both must keep this order,
  // or two threads could deadlock. `applied.value` is read directly because its lock is already
  // held.
  return {applied.value, recovered_message()};
}

}  // namespace quorvant::hardware
