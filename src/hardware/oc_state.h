// The process-wide overclocking state that the overclocking commands, the soft-overclock search
// and the start-up guard share. Each record has its own lock, held only to copy or replace it.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "hardware/oc_settings.h"

namespace quorvant::hardware {

// The settings this process last applied, as fitted (read by oc_info as "applied").
std::optional<OcSettings> applied_settings();
void set_applied_settings(std::optional<OcSettings> settings);

// The settings of the simulated card in dry mode; oc_info shows its offsets.
std::optional<OcSettings> dry_settings();
void set_dry_settings(std::optional<OcSettings> settings);

// The start-up guard's message about an interrupted search.
std::optional<std::string> recovered_message();
void set_recovered_message(std::string message);

// oc_info's "applied" and "recovered", copied together (recovered under the applied lock).
std::pair<std::optional<OcSettings>, std::optional<std::string>> applied_and_recovered();

// Tests: clears every record and both flags, as at the start of the process.
void forget_oc_state();

// The soft-overclock search runs / is asked to stop.
extern std::atomic<bool> soft_oc_running;
extern std::atomic<bool> soft_oc_cancel;

}  // namespace quorvant::hardware
