// The frame-rate recording: one CSV file at a time in Documents\Quorvant FPS, named after the
// moment it was opened, with a byte-order mark, the header and one row per tick.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "perf/fps_figures.h"

namespace quorvant::perf {

// The header line, without its line feed.
inline constexpr std::string_view FPS_CSV_HEADER =
    "time,app,fps,low1_fps,low01_fps,frametime_ms,cpu_load,cpu_temp,cpu_mhz,gpu_load,gpu_temp,gpu_core_mhz,"
    "gpu_mem_mhz,ram_used_mb,vram_used_mb";

// "fps_YYYY-MM-DD_HH-MM-SS" of local time `at`, then "_2", "_3", … for the `attempt`-th name
// (attempt 1 has none), then ".csv".
std::string fps_recording_name(std::chrono::system_clock::time_point at, unsigned attempt);

// One row of `tick` written at local time text `time` (without its line feed): 15 fields, null
// figures empty, fixed decimals with a point in any locale.
std::string fps_csv_row(const FpsTick& tick, std::string_view time);

// Opens a new recording and makes it the open one (closing an earlier one). Does nothing before the
// setup has handed over the application handle; silent when the folder or file cannot be made.
// Thread-safe.
void open_fps_recording();

// Closes the open recording, if any. Thread-safe.
void close_fps_recording();

// The open recording's full path, or nothing. Thread-safe.
std::optional<std::string> fps_recording_path();

// Appends the row of `tick` to the open recording, if any, under the recording's lock, whole or
// not at all and on a line of its own; a row that could not be written is left out, and the file
// stays open. Thread-safe.
void write_fps_row(const FpsTick& tick);

}  // namespace quorvant::perf
