// The page's record of its preset runs: one JSON document, kept in preset_runs.json of the data
// directory and never interpreted here. Objects come back with their keys in byte order.
#pragma once

#include <expected>
#include <string>

#include "core/json_fwd.h"

namespace quorvant::tweaks {

// The stored document; an empty array when the file is missing, unreadable or not JSON.
Json get_preset_runs();

// Stores `runs` (keys in byte order, two-space indent), creating or replacing the file.
// Error: the system's text.
std::expected<void, std::string> save_preset_runs(const Json& runs);

}  // namespace quorvant::tweaks
