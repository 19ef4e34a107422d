#include "hardware/gpu_fan_curve.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <stop_token>

#include "hardware/exit_gate.h"
#include "hardware/gpu_fan_record.h"
#include "hardware/hw_log.h"
#include "hardware/nvml.h"
#include "hardware/oc_clamp.h"
#include "hardware/timing.h"
#include "shell/background.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;

std::mutex slot_lock;
StopFlagPtr gpu_curve_stop;  // under slot_lock

// One cycle and a margin for the NVML calls of the worker's last round.
std::chrono::milliseconds curve_hand_back_wait() {
  HwTiming t = hw_timing();
  return t.cycle + t.curve_stop_margin;
}

void set_all_fans(std::uint32_t index, std::uint32_t duty, const GpuState& state) {
  auto device = nvml_device_handle(nvml_library(), index);
  if (!device) return;
  for (std::uint32_t fan = 0; fan < state.fans.size(); ++fan) (void)nvml_set_fan_speed(*device, fan, duty);
}

// One card's curve: a duty from each temperature reading; the fans go back to the card's
// automatic policy after HAND_BACK_AFTER_CYCLES cycles without one, and follow the curve again
// when readings return.
class CurveWorker {
 public:
  CurveWorker(std::uint32_t index, std::vector<CurvePoint> points) : index_(index), points_(std::move(points)) {}

  void cycle() {
    GpuState state = nvml_gpu_state(index_);
    if (!state.temp) return missed_reading();
    missed_ = 0;
    double used = apply_hysteresis(*state.temp, remembered_);
    double duty = std::round(curve_duty(points_, used));
    duty = std::min(std::max(duty, static_cast<double>(fan_minimum(state))), 100.0);
    auto pct = static_cast<std::uint32_t>(duty);
    if (last_sent_ != pct) {
      set_all_fans(index_, pct, state);
      last_sent_ = pct;
    }
  }

 private:
  void missed_reading() {
    // Also when this worker has sent nothing yet: an earlier fixed duty may still hold the fans.
    if (++missed_ != HAND_BACK_AFTER_CYCLES) return;
    (void)nvml_fans_to_automatic(index_);
    last_sent_.reset();  // sent again once a reading returns
    hw_log("Видеокарта " + std::to_string(index_) + ": температура не читается " +
           std::to_string(HAND_BACK_AFTER_CYCLES) + " циклов подряд, вентиляторы возвращены в автоматический режим");
  }

  std::uint32_t index_;
  std::vector<CurvePoint> points_;
  std::optional<double> remembered_;
  std::optional<std::uint32_t> last_sent_;
  int missed_ = 0;
};

void gpu_fan_curve_loop(std::uint32_t index, std::vector<CurvePoint> points, StopFlagPtr flag, StopFlagPtr previous) {
  if (previous) previous->wait_finished(curve_hand_back_wait());
  if (nvml_library().ok) {
    CurveWorker worker(index, std::move(points));
    auto cycle = hw_timing().cycle;
    if (!flag->requested()) {
      do {
        worker.cycle();
      } while (!flag->sleep_for(cycle));
    }
    // The card stays on record when its fans did not all go back.
    (void)hand_back_gpu_fans(index, FanHolder::curve);
  } else {
    release_gpu_fans(index, FanHolder::curve);
  }
  flag->mark_finished();
}

}  // namespace

StopFlagPtr stop_gpu_fan_curve() {
  std::lock_guard lock(slot_lock);
  StopFlagPtr flag = std::exchange(gpu_curve_stop, nullptr);
  if (flag) flag->request();
  return flag;
}

void stop_gpu_fan_curve_and_wait() { (void)stop_gpu_fan_curve_within(curve_hand_back_wait()); }

bool stop_gpu_fan_curve_within(std::chrono::milliseconds limit) {
  StopFlagPtr flag = stop_gpu_fan_curve();
  return !flag || flag->wait_finished(std::min(limit, curve_hand_back_wait()));
}

std::expected<void, std::string> start_gpu_fan_curve(std::uint32_t index, std::vector<CurvePoint> points) {
  auto flag = std::make_shared<StopFlag>();
  StopFlagPtr previous;
  {
    // Under the slot's lock: the exit step closes the gate before it empties the slot, so a
    // worker either starts before that and is stopped by it, or is refused.
    std::lock_guard lock(slot_lock);
    if (hw_exiting()) return std::unexpected(HW_EXITING);
    previous = std::exchange(gpu_curve_stop, flag);
  }
  if (previous) previous->request();
  shell::start_background("gpu-fan-curve", [=, points = std::move(points)](std::stop_token stop) mutable {
    std::stop_callback on_stop(stop, [flag] { flag->request(); });
    gpu_fan_curve_loop(index, std::move(points), flag, std::move(previous));
  });
  return {};
}

}  // namespace quorvant::hardware
