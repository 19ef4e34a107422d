// The GPU stress test: the GPU test tool run by the page, one run at a time, each JSON line it
// prints sent to the page as "gpu-stress-event".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json_fwd.h"

namespace quorvant::hardware {

// The tool's adapter list, as it printed it. Errors: the tool's unpacking or start (the system's
// text), "тестер видеокарты не ответил" for output that is not one JSON value. Thread-safe.
std::expected<Json, std::string> gpu_list_body();

struct GpuStressArgs {
  std::optional<std::uint32_t> adapter;
  std::uint64_t minutes = 0;
  std::string mode;
  std::uint32_t load = 0;
  std::uint32_t vram = 0;
};

// Starts a run and its reader (a background job), which sends every JSON line and, when the
// tool ended without a "done" line, the synthetic {"ev":"done","reason":"crash","msg":"код 0x.."}.
// Errors: "слишком долгий тест" when minutes × 60 overflows (nothing starts), "тест видеокарты
// уже идёт" while the last run's tool lives, the tool's unpacking or start. Thread-safe.
std::expected<void, std::string> gpu_start_body(const GpuStressArgs& args);

// Writes "stop" to the running tool (a failed write is ignored) and, when the tool has not
// ended tool_stop_grace later, ends its process tree. Never blocks on the tool. Thread-safe.
void gpu_stop_body();

}  // namespace quorvant::hardware
