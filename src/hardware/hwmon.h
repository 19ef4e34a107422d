// The hardware companion (quorvant-hw.exe of the hardware payload): at most one process, one
// request line and one JSON answer line at a time under the companion lock, restarted when it
// has died or when the dry mode of the hardware layer has changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hardware/snapshot.h"

namespace quorvant::hardware {

// The dry mode: set by hw_set_dry, else QUORVANT_HW_DRY is exactly "1" (read on every call).
bool hw_dry_mode();

// Stores `on` into the dry flag; the companion follows at its next request.
void hw_set_dry(bool on);

// The companion hands every fan it drives back to its default when no request has come for this
// long (the program is stopped or hung), and when its input ends (the program is gone); it ends
// with exit code 0 only after such a hand-back.
inline constexpr std::chrono::seconds COMPANION_IDLE_HAND_BACK{10};

// Moves on whenever the fans a companion was told to drive may have gone back to their defaults
// without a request saying so: a new companion was started (the one before it was ended, and one
// whose input closed hands its fans back), or a request came after a silence near
// COMPANION_IDLE_HAND_BACK. A fan loop sends its duties again when it sees it move. Thread-safe.
std::uint64_t companion_epoch();

// Whether the fans a companion was told to drive in `epoch` are known to be back on their
// defaults: a companion has ended since with exit code 0, which it gives only once it has handed
// back every fan (after its input closed, or after "quit"). Thread-safe.
bool companion_handed_back(std::uint64_t epoch);

// The bounds of a request for a caller that must see a fan handed back by a deadline: the answer
// is waited for `answer` at most, and a companion that fails the exchange is ended within `ended`
// of the call.
struct RequestLimit {
  std::chrono::milliseconds answer;
  std::chrono::milliseconds ended;
};

// Sends `request` as one line and returns the answer line as read (with its line end).
// Starts or restarts the companion as needed; it is started with "--dry" (it reads the sensors but
// neither drives nor hands back a fan) in dry mode and while this copy cannot claim the fans
// (another running copy holds them, or this is the portable edition; fan_claim.h).
// Errors: "Помощник датчиков не запустился: ...",
// "помощник датчиков закрылся", "помощник датчиков не ответил", or the system's text; the
// companion is then ended and the next request starts a new one: its input is closed first, so
// that one still reading hands its fans back and leaves (within 3 s, or by `limit`'s end), and
// one that has not is terminated a second before that (termination hands nothing back). The
// first answer after a start may take HwTiming::first_answer_timeout, later ones answer_timeout,
// or less by `limit`. Once the exit step has begun, no request reaches the companion and none
// starts (HW_EXITING).
std::expected<std::string, std::string> hw_request(std::string_view request,
                                                   std::optional<RequestLimit> limit = std::nullopt);

// Whether an answer to "set" or "default" says the companion did it: a JSON object whose "ok" is
// true.
bool companion_confirmed(std::string_view answer);

// The "list" snapshot, answered from a cache for 800 ms after each successful list.
// Error: hw_request's, or "ответ помощника не разобран: " and the reader's text.
// `limit` as for hw_request.
std::expected<Snapshot, std::string> hw_list(std::optional<RequestLimit> limit = std::nullopt);

// Ends the companion: "quit", up to 3 s for it to leave, then it is terminated. Never fails; the
// next request starts anew and the next list asks it (the cached snapshot is dropped).
void stop_hw_helper();

// The exit step's first act: no request reaches the companion any more and none starts
// (HW_EXITING), and the running one has its input closed at once, whatever request it is stuck in,
// so that it hands its fans back and leaves while the rest of the exit runs; stop_hw_helper_within
// then waits for it. Returns within 100 ms. Thread-safe.
void release_companion_at_exit();

// As stop_hw_helper, within `budget` for everything. A request under way (perhaps stuck waiting
// for an answer) is not waited for: the companion's input is closed at once, so that it hands its
// fans back and leaves, which ends the request; an idle one is told to "quit". Either is
// terminated when it is still there a second before the budget's end, and reaped later if not gone
// by then. At exit (release_companion_at_exit), when it ended without handing back what it was
// told to drive (killed, crashed, terminated), a new companion is started within the budget only
// to send "default" for each such fan. Returns whether every fan a companion was told to drive is
// known to be back: "default" confirmed, or handed back by a companion's end.
bool stop_hw_helper_within(std::chrono::milliseconds budget);

// Where the companion program is: the hardware payload's hw\quorvant-hw.exe by default. It is
// read once, checked (shell::read_payload_file) and copied into a private folder at the first
// start; that copy is kept, and every later start of the same program starts it.
using CompanionLocator = std::function<std::expected<std::string, std::string>()>;
void set_companion_locator(CompanionLocator locator);

}  // namespace quorvant::hardware
