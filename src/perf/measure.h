// The system measurement: one PowerShell script samples memory, processes, running services,
// auto-start entries, the processor load over about four and a half seconds and the last boot's
// duration, and answers one JSON line, which the command returns as it is.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::perf {

// The value of the output's last line (lines end at line feeds; a carriage return before one is
// dropped). Error: "замер не удался: " and the JSON reader's description (an empty output too).
std::expected<Json, std::string> parse_measure_output(std::string_view output);

// Runs the script and reads its answer. Errors: the runner's text when PowerShell cannot be
// started, else as parse_measure_output. Blocks for about five seconds; thread-safe.
std::expected<Json, std::string> measure_system_body();

}  // namespace quorvant::perf
