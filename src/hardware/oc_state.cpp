#include "hardware/oc_state.h"

#include <mutex>

namespace quorvant::hardware {
namespace {

// A value behind its own lock, held only to copy or replace it.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::mutex& mutex() const { return mutex_; }
  const T& locked_value() const { return value_; }  // the caller holds mutex()

 private:
  mutable std::mutex mutex_;
  T value_{};
};

Guarded<std::optional<OcSettings>> applied;
Guarded<std::optional<OcSettings>> dry;
Guarded<std::optional<std::string>> recovered;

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
  std::lock_guard lock(applied.mutex());
  return {applied.locked_value(), recovered.get()};
}

}  // namespace quorvant::hardware
