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

// oc_info's "recovered": the notice of GPU fans an earlier run left manual, then the start-up
// guard's message about an interrupted search, each when there is one, joined by a space.
std::optional<std::string> recovered_message();
// The start-up guard's message.
void set_recovered_message(std::string message);
// The notice of GPU fans an earlier run left manual (gpu_fan_record.h), replaced as they go back.
void set_gpu_fan_notice(std::optional<std::string> notice);

// oc_info's "applied" and "recovered", copied together (recovered under the applied lock).
std::pair<std::optional<OcSettings>, std::optional<std::string>> applied_and_recovered();

// Tests: clears every record and both flags, as at the start of the process.
void forget_oc_state();

// The soft-overclock search runs / is asked to stop.
extern std::atomic<bool> soft_oc_running;
extern std::atomic<bool> soft_oc_cancel;

}  // namespace quorvant::hardware
