// check_status: the status of many loaded tweaks at once, evaluated on up to eight threads.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "tweaks/app_state.h"
#include "tweaks/check_evaluator.h"

namespace quorvant::tweaks {

// The text of a status: "on", "off", "partial" or "unknown".
const char* status_text(TweakStatus status);

// Evaluates `tweaks` in 32 consecutive chunks (fewer for a short list), run on the calling thread
// and resident helpers (tweaks/chunk_workers.h); a list of at most 128 tweaks stays on the calling
// thread. Thread-safe.
std::unordered_map<std::string, TweakStatus> evaluate_statuses_parallel(const std::vector<Tweak>& tweaks,
                                                                        const SystemState& snapshot);

// The command: copies the chosen loaded tweaks (all when `ids` is absent; unknown ids skipped),
// then the snapshot, each under its own lock, and replies {id: status, ...}.
Json check_status(AppState& state, const std::optional<std::vector<std::string>>& ids);

}  // namespace quorvant::tweaks
