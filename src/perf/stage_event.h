// The progress events of the perf layer's runs, {"stage", "pct"} in this order.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace quorvant::perf {

// Sends `event` with {"stage": stage, "pct": pct} to the page; a failure to send is ignored.
void emit_stage_event(std::string_view event, std::string_view stage, std::uint32_t pct);

// A run's plan that tests may replace for the commands: the product's by default. Thread-safe.
template <class Plan>
class PlanSlot {
 public:
  Plan get() const {
    std::lock_guard lock(mutex_);
    return plan_;
  }
  void set(const Plan& plan) {
    std::lock_guard lock(mutex_);
    plan_ = plan;
  }

 private:
  mutable std::mutex mutex_;
  Plan plan_{};
};

}  // namespace quorvant::perf
