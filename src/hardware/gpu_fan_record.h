// gpu_fan_guard.json: the cards whose fans this program has taken off the card's automatic control
// (a fixed duty, or a curve worker), and those whose hand-back has not succeeded yet. It is on disk
// before a manual duty is set, as oc_guard.json is before a soft search changes the clocks, so that
// the next start can hand the fans back after a crash, a kill or a power cut: nothing follows the
// card's temperature once the program is gone. The fans are the machine's, so the record lies in
// the machine-wide data folder (machine_data_dir.h), where whatever copy claims the fans next finds
// it, whoever its user is: that copy makes the folder its own before it reads or writes there (and
// keeps the record in the user's data folder when it cannot), and reads the record only as a
// regular file of a bounded size; one that is not counts as unreadable. An older version's record
// in the user's data folder is read as well and moved there. A card is named by the UUID the
// driver keeps for it whatever order it lists the cards in ({"boot", "cards": [index...], "uuids":
// [uuid or null...], "all"}), by its index alone where the driver gives no UUID (as older records
// name every card).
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
// (through a flushed temporary sibling) when this returns. The fans are claimed for this copy of
// the program first (fan_claim.h), and what an earlier run left is handed back (or kept on record
// for a later try). Error: claim_fans's, or "Не записалась отметка о ручном режиме вентиляторов
// видеокарты: " and the system's text; nothing is held then. Thread-safe.
std::expected<void, std::string> hold_gpu_fans(std::uint32_t index, FanHolder holder);

// Lets one hold of `holder` go where the fans were never set (or are known automatic again); the
// card leaves the record when nothing holds it, and the file goes when no card is left. A failed
// rewrite is ignored: the next start then hands back fans that are automatic already. Thread-safe.
void release_gpu_fans(std::uint32_t index, FanHolder holder);

// Hands every fan of card `index` back to the card's automatic control, then lets the hold of
// `holder` go. The card leaves the record only when every one of its fans went back without an
// error; otherwise it stays on record, is tried again while the program runs (every
// HwTiming::hand_back_retry), at exit and at the next start, and the error says why ("нет
// видеокарты", or the line of "Авто-режим вентилятора"). Thread-safe.
std::expected<void, std::string> hand_back_gpu_fans(std::uint32_t index, FanHolder holder);

// Whether card `index` is on record: held, or waiting for a hand-back. Thread-safe.
bool gpu_fans_on_record(std::uint32_t index);

// The cards whose fans `holder` holds.
std::set<std::uint32_t> gpu_cards_held(FanHolder holder);

// Tries at once to hand back what waits for a hand-back (an earlier run's cards, and this run's
// that failed). Error: why something is still left. Thread-safe.
std::expected<void, std::string> hand_back_waiting_gpu_fans();

// Once per process, for the copy that holds the fans (it claims them; nothing when another copy
// does): reads the record an earlier run left (of any user's copy) and hands every fan of each card
// in it back to automatic (every card NVML lists when the record cannot be read or parsed; it is
// then moved aside, so that a new record can be written). A card whose fans could not all be handed
// back (the driver not ready, the card not listed, a call refused) stays on record and is tried
// again while the program runs and at the next start; one that this run has meanwhile given a new
// manual duty is left to that duty. Returns the notice for the overclocking view ("Quorvant
// закрылась" or "ПК перезагрузился", ", когда вентиляторы видеокарты работали в ручном режиме. ",
// then "Вентиляторы возвращены в автоматический режим." once every card is back; "Вентиляторами
// видеокарты N Quorvant теперь управляет по новой ручной настройке и вернёт их в автоматический
// режим, когда она будет снята." when the new duty holds all of them, or "Вентиляторы возвращены в
// автоматический режим, кроме видеокарты N: ими Quorvant теперь управляет …" when it holds some;
// else "Вернуть их в автоматический режим пока не удалось (<why>); Quorvant пробует снова."),
// which is also kept as the GPU fan notice (oc_state.h) and follows the cards: replaced once a
// later try succeeds, and once a card taken over is let go ("Вентиляторы возвращены …" when it is
// automatic again, and no other is still driven or waiting; the failure text while it waits). Nothing
// when there was no such record (or it was already taken over). In dry mode the record stays for a
// later start. Thread-safe: a second caller waits for the first.
std::optional<std::string> recover_left_gpu_fans();

// Tests: forgets the holds, the cards waiting, the notice and the claim on the fans, and lets the
// next call take over the file again, as a new process.
void forget_gpu_fan_holds();

}  // namespace quorvant::hardware
