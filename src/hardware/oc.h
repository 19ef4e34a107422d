// The overclocking view's work: the overview (oc_info), applying settings to a card and
// returning it to its defaults.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/json_fwd.h"
#include "hardware/oc_settings.h"

namespace quorvant::hardware {

// {"gpus","dry","elevated","profiles","applied","recovered","softRunning","limits"}: NVIDIA cards
// first (in dry mode with the simulated card's offsets), then AMD and Intel adapters. Never fails.
Json oc_info_body();

// Fits `settings` to the card at position `gpu` of the overview and applies them (in dry mode
// only records them, against a blank card when there is no driver); returns the settings as
// fitted. Refused while a soft search runs, once the exit has begun (HW_EXITING), for a position
// that is not an NVIDIA card, and for a card whose offset range lies outside the fixed limits
// (nothing written). Serialised with oc_reset of the same position. `arrival` is the call's place
// among the dispatched calls (shell::CommandArgs::arrival, 0 for none): a reset of the same position
// that arrived later cancels it before its next write (OC_CANCELLED, "applied" unchanged).
std::expected<OcSettings, std::string> oc_apply_body(std::uint32_t gpu, const OcSettings& settings,
                                                    std::uint64_t arrival = 0);

// Outside dry mode refused (FANS_HELD_ELSEWHERE, nothing done) while another running copy holds
// the fans. Cancels a soft search, forgets the applied and simulated settings, deletes oc_guard.json and,
// outside dry mode, stops the GPU fan curve (waiting for its hand-back, also when the position
// then proves not to be an NVIDIA card) and writes the defaults to the card. Serialised with
// oc_apply of the same position; cancels every apply of the position that arrived before it.
std::expected<void, std::string> oc_reset_body(std::uint32_t gpu, std::uint64_t arrival = 0);

}  // namespace quorvant::hardware
