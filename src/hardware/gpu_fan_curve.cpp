#include "hardware/gpu_fan_curve.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <stop_token>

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
std::chrono::milliseconds hand_back_wait() { return hw_timing().cycle + 1s; }

void set_all_fans(std::uint32_t index, std::uint32_t duty, const GpuState& state) {
  auto device = nvml_device_handle(nvml_library(), index);
  if (!device) return;
  for (std::uint32_t fan = 0; fan < state.fans.size(); ++fan) (void)nvml_set_fan_speed(*device, fan, duty);
}

void restore_fans(std::uint32_t index) {
  GpuState state = nvml_gpu_state(index);
  auto device = nvml_device_handle(nvml_library(), index);
  if (!device) return;
  for (std::uint32_t fan = 0; fan < state.fans.size(); ++fan) (void)nvml_set_default_fan_speed(*device, fan);
}

void gpu_fan_curve_loop(std::uint32_t index, std::vector<CurvePoint> points, StopFlagPtr flag, StopFlagPtr previous) {
  if (previous) previous->wait_finished(hand_back_wait());
  if (!nvml_library().ok) return flag->mark_finished();
  std::optional<double> remembered;
  std::optional<std::uint32_t> last_sent;
  auto cycle = hw_timing().cycle;
  if (!flag->requested()) {
    do {
      GpuState state = nvml_gpu_state(index);
      if (state.temp) {
        double used = apply_hysteresis(*state.temp, remembered);
        double duty = std::round(curve_duty(points, used));
        duty = std::min(std::max(duty, static_cast<double>(fan_minimum(state))), 100.0);
        auto pct = static_cast<std::uint32_t>(duty);
        if (last_sent != pct) {
          set_all_fans(index, pct, state);
          last_sent = pct;
        }
      }
    } while (!flag->sleep_for(cycle));
  }
  restore_fans(index);
  flag->mark_finished();
}

}  // namespace

StopFlagPtr stop_gpu_fan_curve() {
  std::lock_guard lock(slot_lock);
  StopFlagPtr flag = std::exchange(gpu_curve_stop, nullptr);
  if (flag) flag->request();
  return flag;
}

void stop_gpu_fan_curve_and_wait() {
  if (StopFlagPtr flag = stop_gpu_fan_curve()) flag->wait_finished(hand_back_wait());
}

void start_gpu_fan_curve(std::uint32_t index, std::vector<CurvePoint> points) {
  auto flag = std::make_shared<StopFlag>();
  StopFlagPtr previous;
  {
    std::lock_guard lock(slot_lock);
    previous = std::exchange(gpu_curve_stop, flag);
  }
  if (previous) previous->request();
  shell::start_background("gpu-fan-curve", [=, points = std::move(points)](std::stop_token stop) mutable {
    std::stop_callback on_stop(stop, [flag] { flag->request(); });
    gpu_fan_curve_loop(index, std::move(points), flag, std::move(previous));
  });
}

}  // namespace quorvant::hardware
