// What the GPU test tool stand-in plays: the machine root's gpu-tester.json when it exists, else
// the machine's own cards (its nvml.json devices, or the processor alone) under a real CPU load.
//
// gpu-tester.json:
//   "adapters": [{"index", "name", "kind", "vramGb",
//                 "nvml": device of nvml.json whose current offsets decide the errors,
//                 "coreLimit", "memLimit": offsets (MHz) above which each tick counts 1 error
//                 (core) or 1 video-memory error (memory)}]
//   "tickMs": real milliseconds between ticks (default 20); "secsPerTick": test seconds per tick (default 1)
//   "tickErrors", "tickVramErrors": JSON values written as every tick's errors / vramErrors
//                 instead of the computed ones; the text "omit" leaves the key out
//   "listText": the exact output of --list
//   "fault": "crashBeforeAny" (exit without a line), "crashAfterDone", "doneWithoutReason",
//            "hang" (the start line, then silence; stdin unread), "invalidUtf8" (a broken line
//            between the ticks), "reasonError", "reasonLost", "evNotString" (after the start line
//            one line whose "ev" is a number, then the end without "done"), "nulTail" (every tick
//            and the done line followed by a NUL byte and "x" on the same line, then exit with
//            "exitCode")
//   "exitCode": the exit code of a crash (default 3; any 32-bit value, e.g. -1)
// Every start appends its arguments as one JSON array line to gpu-tester.log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace gpu_tester {

using quorvant::Json;

struct Adapter {
  std::uint32_t index = 0;
  std::string name;
  std::string kind = "discrete";
  double vram_gb = 0;
  std::optional<std::size_t> nvml;
  std::optional<std::int32_t> core_limit;
  std::optional<std::int32_t> mem_limit;
};

struct Scenario {
  bool scripted = false;  // from gpu-tester.json
  std::vector<Adapter> adapters;
  std::uint32_t tick_ms = 20;
  std::uint32_t secs_per_tick = 1;
  std::optional<Json> tick_errors;
  std::optional<Json> tick_vram_errors;
  std::optional<std::string> list_text;
  std::string fault;
  std::int64_t exit_code = 3;
};

// The scenario in force; a broken gpu-tester.json reads as an empty scripted one.
Scenario load_scenario();

// The current (core, memory) offsets of nvml.json's device `device` (0 when not there).
std::pair<std::int32_t, std::int32_t> nvml_offsets(std::size_t device);

// Appends one line to gpu-tester.log.
void log_start(const std::vector<std::string>& args);

}  // namespace gpu_tester
