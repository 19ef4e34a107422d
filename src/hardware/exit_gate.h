// The hardware exit step's gate. Work that may leave a fan driven (an apply, a reset, a fan-control
// restart) runs inside the gate; once the exit step has closed it, such work is refused, so no
// fan loop, curve worker or apply starts behind the step's hand-back.
#pragma once

#include <chrono>
#include <expected>
#include <shared_mutex>
#include <string>

#include "platform/clock.h"

namespace quorvant::hardware {

// The refusal once the exit has begun.
inline constexpr const char* HW_EXITING = "Программа завершается: вентиляторы и разгон больше не меняются";

// Held while gated work runs; the exit step waits for it.
using HwWork = std::shared_lock<std::shared_timed_mutex>;

// Enters the gate. Error: HW_EXITING once the exit step has closed it. Thread-safe; not reentrant
// (a holder must not enter again).
std::expected<HwWork, std::string> enter_hw_work();

// Whether the exit step has closed the gate. Thread-safe.
bool hw_exiting();

// Closes the gate for good and waits until `deadline` for the work inside to leave; returns
// whether it has. Thread-safe.
bool close_hw_work(platform::MonoTime deadline);

// Lets no request reach the companion, and no companion start, any more: the exit step's first act.
void close_companion_requests();
bool companion_requests_closed();

// Opens the gate and the companion again (tests that run the exit step more than once in a process).
void reopen_hw_work();

}  // namespace quorvant::hardware
