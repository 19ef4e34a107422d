// Which running copy of the program drives the fans: several copies may run at once on one
// machine, and two that drive (or hand back) the same fans undo each other. The first copy that
// needs the fans claims them for its lifetime through a machine-wide lock; the others are refused
// and read the sensors only, until it has ended (however it ends: the lock goes with the process).
#pragma once

#include <expected>
#include <string>

namespace quorvant::hardware {

// The refusal in a copy whose fans another running copy holds.
inline constexpr const char* FANS_HELD_ELSEWHERE =
    "Вентиляторами и разгоном управляет другая запущенная копия Quorvant — закрой её, чтобы управлять ими отсюда";

// Claims the fans for this process, or confirms that it holds them already. Error:
// FANS_HELD_ELSEWHERE, the edition guard's message in the portable edition (which never drives a
// fan), or "Не удалось занять управление вентиляторами: " and the system's text. Thread-safe.
std::expected<void, std::string> claim_fans();

// Tests: lets the claim go, as the end of the process does.
void forget_fans_claim();

}  // namespace quorvant::hardware
