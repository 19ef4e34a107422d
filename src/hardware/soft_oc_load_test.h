// One step's load test of the soft-overclock search: the GPU test tool at full load for the
// step's seconds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "core/json_fwd.h"

namespace quorvant::hardware {

struct LoadTestResult {
  std::string reason;  // the tool's "done" reason, "" for one that is not a string, "crash" without one
  std::uint64_t errors = 0;  // the last tick's errors + vramErrors (each only as a non-negative integer)
};

// Runs "--stdin --seconds <secs> --mode both --load 100 --vram 50" to its end (the tool chooses
// the adapter).
// Once soft_oc_cancel is set it writes "stop" (at once, not only when a line comes) and ends the
// tool's tree when it is still there tool_stop_grace later; a tool silent for `secs` plus
// tool_silence_margin is ended too (reason "crash" then), and so is a tool still running when
// `stop` is requested. Error: the tool's unpacking or start.
std::expected<LoadTestResult, std::string> run_load_test(std::uint64_t secs, std::stop_token stop);

}  // namespace quorvant::hardware
