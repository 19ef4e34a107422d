// Fan control: a worker applies the active fan profile's rules to the machine's fan controls
// through the companion every cycle, and publishes the targets it drives them to.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "hardware/hwmon.h"

namespace quorvant::hardware {

// Stops the running worker and, when fan control is enabled and the active profile exists,
// starts one on a copy of its rules (it writes nothing before the old one has handed its controls
// back, or a cycle has passed); once the exit step has begun, starts none. Otherwise clears the
// targets and hands every non-GPU control in software mode back to automatic. A worker hands a
// control back once HwTiming::unread_limit has passed without a usable reading for its rule (a list
// that fails, is refused or lacks the control; a slow list is cut off then) and takes it again when
// readings return; a control it drives at 30 % or more (or its minimum) that reads 0 rpm that many cycles in
// a row is handed back for the worker's life. Both are logged once (hw_log.h). A duty the companion
// may have handed back on its own (companion_epoch, hwmon.h) is sent again.
void restart_fan_control();

// Stops the worker and waits (bounded) until it has handed back the controls it set: when fan
// control is switched off.
void stop_fan_control_and_wait();

// As stop_fan_control_and_wait, waiting at most `limit`; returns whether the worker holds no fan
// any more (it handed them back, or saw its companion do so).
bool stop_fan_control_within(std::chrono::milliseconds limit);

// Tests: forgets the targets a stopped worker left published.
void forget_fan_targets();

// The targets of the last cycle (control id -> duty %), nothing when no worker published.
std::optional<std::map<std::string, double>> fan_targets();

// Hands control `id` back to automatic with "default <id>"; `limit` as for hw_request.
std::expected<void, std::string> fan_control_default(std::string_view id, std::optional<RequestLimit> limit = std::nullopt);

// 1 to 119 bytes, "/" first, ASCII letters, digits and "/-_.{}" only; else "неверный датчик".
std::expected<void, std::string> valid_control_id(std::string_view id);

}  // namespace quorvant::hardware
