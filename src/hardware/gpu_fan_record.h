// gpu_fan_guard.json: the cards whose fans this program has taken off the card's automatic control
// (a fixed duty, or a curve worker). It is on disk before a manual duty is set, as oc_guard.json is
// before a soft search changes the clocks, so that the next start can hand the fans back after a
// crash, a kill or a power cut: nothing follows the card's temperature once the program is gone.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>

namespace quorvant::hardware {

inline constexpr const char* GPU_FAN_RECORD_FILE = "gpu_fan_guard.json";

// Who holds a card's fans: the fixed duty of the last apply, or a curve worker (several may
// overlap while one ends and the next begins).
enum class FanHolder { fixed, curve };

// Takes a hold on card `index`'s fans before a manual duty is set; the card is recorded on disk
// (through a flushed temporary sibling) when this returns. A record left by an earlier run is
// handed back first (recover_left_gpu_fans). Error: "Не записалась отметка о ручном режиме
// вентиляторов видеокарты: " and the system's text; nothing is held then. Thread-safe.
std::expected<void, std::string> hold_gpu_fans(std::uint32_t index, FanHolder holder);

// Lets one hold of `holder` go after the fans went back to automatic (or were never set); the
// card leaves the record when nothing holds it, and the file goes when no card is left. A failed
// rewrite is ignored: the next start then hands back fans that are automatic already. Thread-safe.
void release_gpu_fans(std::uint32_t index, FanHolder holder);

// The cards whose fans `holder` holds.
std::set<std::uint32_t> gpu_cards_held(FanHolder holder);

// Once per process, before this process records anything: reads the record an earlier run left,
// hands every fan of each card in it back to automatic (outside dry mode, when NVML is there),
// deletes it and returns the notice for the overclocking view ("Quorvant закрылась" or "ПК
// перезагрузился", ", когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы
// возвращены в автоматический режим."), which is also stored as the recovered message. Nothing
// when there was no such record (or it was already taken over). In dry mode the record stays for
// a later start. Thread-safe: a second caller waits for the first.
std::optional<std::string> recover_left_gpu_fans();

// Tests: forgets the holds and lets the next call take over the file again, as a new process.
void forget_gpu_fan_holds();

}  // namespace quorvant::hardware
