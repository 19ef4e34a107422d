// The frame-rate monitor's figures: FpsTick and its JSON, and the pure parts of a snapshot (the
// frame figures of the measured process, the processor load between two readings, the processor
// temperature and clock from the companion's readings).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "hardware/snapshot.h"
#include "perf/fps_state.h"
#include "platform/clock.h"
#include "platform/system_info.h"

namespace quorvant::perf {

// One figure set, pushed as "fps-tick" and answered by fps_status.
struct FpsTick {
  std::optional<std::string> app;
  std::optional<double> fps;
  std::optional<double> low1;
  std::optional<double> low01;
  std::optional<double> frametime;
  std::vector<double> graph;
  std::optional<double> cpu_load;
  std::optional<double> cpu_temp;
  std::optional<double> cpu_mhz;
  std::optional<std::uint32_t> gpu_load;
  std::optional<double> gpu_temp;
  std::optional<std::uint32_t> gpu_core_mhz;
  std::optional<std::uint32_t> gpu_mem_mhz;
  std::optional<std::uint64_t> ram_used_mb;
  std::optional<std::uint64_t> ram_total_mb;
  std::optional<std::uint64_t> vram_used_mb;
  std::optional<std::uint64_t> vram_total_mb;
  std::string presentmon = "off";
  std::optional<std::string> recording;
  bool overlay = false;
};

// {"app", "fps", "low1", "low01", "frametime", "graph", "cpuLoad", "cpuTemp", "cpuMhz", "gpuLoad",
// "gpuTemp", "gpuCoreMhz", "gpuMemMhz", "ramUsedMb", "ramTotalMb", "vramUsedMb", "vramTotalMb",
// "presentmon", "recording", "overlay"} in this order; absent and non-finite values are null.
Json fps_tick_json(const FpsTick& tick);

// The compact text of fps_tick_json.
std::string write_fps_tick(const FpsTick& tick);

// Fills `app`, `fps`, `low1`, `low01`, `frametime` and `graph` of `tick` from the windows at
// `now`: the foreground process when it has a sample at most 2 s old, else the process with the
// most such samples (ties: the later in the map's order); nothing measured without one. The
// four frame figures are all set or all null.
void frame_figures(platform::MonoTime now, const FrameWindows& windows, std::uint32_t foreground,
                   FpsTick& tick);

// Busy share between two readings, 0..100: null when the total did not grow; an idle time that
// went down counts as 0.
std::optional<double> cpu_load_between(const platform::SystemTimes& before, const platform::SystemTimes& after);

// The processor temperature of the companion's readings: the first candidate whose name holds
// Tctl, Package, Tdie, "Core (Tctl/Tdie)", Core Max or Core Average (tried in this order), else
// the first candidate; nothing without a candidate.
std::optional<double> cpu_temperature(const std::vector<hardware::SensorPair>& pairs);

// The mean of the "Core #" clocks; nothing without one.
std::optional<double> cpu_clock(const std::vector<hardware::SensorPair>& pairs);

}  // namespace quorvant::perf
