// One step's load test of the soft-overclock search: the GPU test tool at full load for the
// step's seconds, on the adapter that is the card under test.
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

// Runs "--stdin --seconds <secs> --mode both --load 100 --vram 50 --adapter <adapter>" to its end.
// Once soft_oc_cancel is set it writes "stop" (at once, not only when a line comes) and ends the
// tool's tree when it is still there tool_stop_grace later; a tool silent for `secs` plus
// tool_silence_margin is ended too (reason "crash" then), and so is a tool still running when
// `stop` is requested. Error: the tool's unpacking or start.
std::expected<LoadTestResult, std::string> run_load_test(std::uint64_t secs, std::uint32_t adapter, std::stop_token stop);

// The adapter of the tool's --list that is NVIDIA card `gpu`: the k-th adapter whose trimmed name
// equals the card's (ASCII case ignored), k counting the cards of that name before it. Error:
// "тестер видеокарты не нашёл эту карту" (no such adapter, or a list that cannot be read), or the
// tool's unpacking or start.
std::expected<std::uint32_t, std::string> tool_adapter_for(std::uint32_t gpu);

// The adapter among `list` (the tool's --list value) for the `k`-th card named `name`.
std::optional<std::uint32_t> match_adapter(const Json& list, const std::string& name, std::size_t k);

}  // namespace quorvant::hardware
