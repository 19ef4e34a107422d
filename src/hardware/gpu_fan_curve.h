// The GPU fan-curve worker: NVML has no fan curve, so a thread reads the card's temperature
// every cycle and sets every fan to the curve's duty; stopped, it hands the fans back to the
// card's automatic control. At most one worker runs in the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "hardware/oc_settings.h"
#include "hardware/stop_flag.h"

namespace quorvant::hardware {

// Stops the running worker and starts one for card `index` with `points` (clamped and sorted).
// The caller has taken a curve hold on the card's fans (gpu_fan_record.h), which the worker lets
// go after its hand-back; on an error the caller keeps it.
// The new worker writes nothing before the old one has handed its fans back (or one cycle has
// passed). A worker hands the fans back to the card's automatic policy after HAND_BACK_AFTER_CYCLES
// cycles without a temperature and takes them again when one returns. Error: HW_EXITING once the
// exit step has begun (nothing started). Throws std::system_error when no thread can be made.
std::expected<void, std::string> start_gpu_fan_curve(std::uint32_t index, std::vector<CurvePoint> points);

// Tells the running worker, if any, to stop; does not wait. Returns its flag (null if none), on
// which a caller may wait for its hand-back.
StopFlagPtr stop_gpu_fan_curve();

// Stops the worker and waits, at most one cycle and a bit, until its fans are back on automatic:
// before a new fan mode is written, and at application exit.
void stop_gpu_fan_curve_and_wait();

// As stop_gpu_fan_curve_and_wait, waiting at most `limit`; returns whether the fans are back.
bool stop_gpu_fan_curve_within(std::chrono::milliseconds limit);

}  // namespace quorvant::hardware
