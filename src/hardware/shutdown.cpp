#include "hardware/shutdown.h"

#include "hardware/fan_control.h"
#include "hardware/gpu_fan_curve.h"
#include "hardware/hwmon.h"

namespace quorvant::hardware {

void shutdown_hardware() {
  stop_fan_control_and_wait();
  stop_gpu_fan_curve_and_wait();
  stop_hw_helper();
}

}  // namespace quorvant::hardware
