/*
 * Computes the numbers of one monitor tick from data handed in by the caller, and writes a tick as
 * JSON. The frame part first picks one process window, then derives the current rate from its last
 * second and the two low figures from the whole window. The processor functions are independent of
 * it and answer nothing when their input gives no basis for a value. No state is kept between
 * calls.
 */
#include "perf/fps_figures.h"

#include <algorithm>
#include <functional>
#include <numeric>

#include "core/json.h"
#include "platform/clock.h"

namespace quorvant::perf {
namespace {


constexpr auto CHOICE_AGE = std::chrono::seconds(2);
constexpr auto RATE_AGE = std::chrono::seconds(1);
constexpr std::size_t GRAPH_LENGTH = 120;

// An absent value and a NaN or infinity both become null, since JSON has no form for the latter.
Json number_or_null(const std::optional<double>& value) { return value ? core::finite_or_null(*value) : Json(nullptr); }

std::size_t recent(const ProcessFrames& p, platform::MonoTime now) {
  return static_cast<std::size_t>(
      std::count_if(p.frames.begin(), p.frames.end(), [&](const FrameSample& s) { return now - s.at <= CHOICE_AGE; }));
}

const ProcessFrames* choose_process(platform::MonoTime now, const FrameWindows& windows, std::uint32_t foreground) {
  // One recent sample is enough for the foreground process to win, even against a background
  // process with hundreds.
  if (auto it = windows.find(foreground); it != windows.end() && recent(it->second, now) > 0) return &it->second;
  const ProcessFrames* best = nullptr;
  std::size_t best_count = 0;
  for (const auto& [pid, frames] : windows) {
    std::size_t count = recent(frames, now);
    // Without the test for zero, a window with only stale samples would match the initial
    // best_count of 0 and be chosen.
    if (count > 0 && count >= best_count) {
      best = &frames;
      best_count = count;
    }
  }
  return best;
}

// 1000 / the mean of the slowest max(n / divisor, 1) of the sorted (descending) frame times.
double low(const std::vector<double>& sorted, std::size_t divisor) {
  // With 600 samples, divisor 100 averages the 6 slowest, while divisor 1000 gives 0, raised to 1,
  // so the single slowest frame decides. The list must not be empty.
  std::size_t k = std::max<std::size_t>(sorted.size() / divisor, 1);
  double sum = std::accumulate(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), 0.0);
  return 1000.0 / (sum / static_cast<double>(k));
}

}  // namespace

Json fps_tick_json(const FpsTick& t) {
  Json json = Json::object();
  json["app"] = core::optional_json(t.app);
  json["fps"] = number_or_null(t.fps);
  json["low1"] = number_or_null(t.low1);
  json["low01"] = number_or_null(t.low01);
  json["frametime"] = number_or_null(t.frametime);
  Json graph = Json::array();
  for (double ms : t.graph) graph.push_back(core::finite_or_null(ms));
  json["graph"] = std::move(graph);
  json["cpuLoad"] = number_or_null(t.cpu_load);
  json["cpuTemp"] = number_or_null(t.cpu_temp);
  json["cpuMhz"] = number_or_null(t.cpu_mhz);
  json["gpuLoad"] = core::optional_json(t.gpu_load);
  json["gpuTemp"] = number_or_null(t.gpu_temp);
  json["gpuCoreMhz"] = core::optional_json(t.gpu_core_mhz);
  json["gpuMemMhz"] = core::optional_json(t.gpu_mem_mhz);
  json["ramUsedMb"] = core::optional_json(t.ram_used_mb);
  json["ramTotalMb"] = core::optional_json(t.ram_total_mb);
  json["vramUsedMb"] = core::optional_json(t.vram_used_mb);
  json["vramTotalMb"] = core::optional_json(t.vram_total_mb);
  json["presentmon"] = t.presentmon;
  json["recording"] = core::optional_json(t.recording);
  json["overlay"] = t.overlay;
  return json;
}

std::string write_fps_tick(const FpsTick& tick) { return core::to_compact(fps_tick_json(tick)); }

// Leaves fields untouched when it has nothing to say and appends to the graph, so it expects a
// fresh tick.
void frame_figures(platform::MonoTime now, const FrameWindows& windows, std::uint32_t foreground, FpsTick& tick) {
  const ProcessFrames* chosen = choose_process(now, windows, foreground);
  if (!chosen) return;
  tick.app = chosen->app;
  double sum = 0;
  std::size_t r = 0;
  for (const FrameSample& s : chosen->frames)
    if (now - s.at <= RATE_AGE) {
      sum += s.ms;
      ++r;
    }
  // The process was chosen on a 2 s limit but the rate needs a sample within 1 s. If the last
  // frame came 1.5 s ago, the tick names the application and has no figures; this also avoids a
  // division by zero.
  if (r == 0) return;
  tick.frametime = sum / static_cast<double>(r);
  // The rate comes from the mean time, not from a count of frames: 10 ms and 30 ms average to 20
  // ms, which gives 50.
  tick.fps = 1000.0 / *tick.frametime;
  std::vector<double> sorted;
  sorted.reserve(chosen->frames.size());
  for (const FrameSample& s : chosen->frames) sorted.push_back(s.ms);
  std::sort(sorted.begin(), sorted.end(), std::greater<double>());
  tick.low1 = low(sorted, 100);
  tick.low01 = low(sorted, 1000);
  std::size_t n = chosen->frames.size();
  // Takes the last 120 samples in arrival order. The min keeps the unsigned subtraction from
  // wrapping: 500 samples start at index 380, 50 samples at 0.
  for (std::size_t i = n - std::min(n, GRAPH_LENGTH); i < n; ++i) tick.graph.push_back(chosen->frames[i].ms);
}

// Idle time is taken out of kernel plus user, so the kernel time must include it. If the total
// grows by 100 and idle by 40, the load is 60.
std::optional<double> cpu_load_between(const platform::SystemTimes& before, const platform::SystemTimes& after) {
  std::uint64_t total_before = before.kernel + before.user;
  std::uint64_t total_after = after.kernel + after.user;
  if (total_after <= total_before) return std::nullopt;
  std::uint64_t dt = total_after - total_before;
  std::uint64_t di = after.idle > before.idle ? after.idle - before.idle : 0;
  std::uint64_t busy = dt > di ? dt - di : 0;
  return std::min(100.0, static_cast<double>(busy) / static_cast<double>(dt) * 100.0);
}

std::optional<double> cpu_temperature(const std::vector<hardware::SensorPair>& pairs) {
  static constexpr std::string_view NAMES[] = {"Tctl", "Package", "Tdie", "Core (Tctl/Tdie)", "Core Max", "Core Average"};
  std::vector<const hardware::Sensor*> candidates;
  for (const hardware::SensorPair& pair : pairs)
    if (hardware::is_cpu_temperature_sensor(pair)) candidates.push_back(&pair.sensor.get());
  // Names are the outer loop, so a better name wins over an earlier position in the readings.
  for (std::string_view part : NAMES)
    for (const hardware::Sensor* sensor : candidates)
      if (sensor->name.find(part) != std::string::npos) return sensor->value;
  if (candidates.empty()) return std::nullopt;
  return candidates.front()->value;
}

std::optional<double> cpu_clock(const std::vector<hardware::SensorPair>& pairs) {
  std::vector<double> clocks;
  hardware::cpu_core_clock_sensors(pairs, clocks);
  if (clocks.empty()) return std::nullopt;
  return std::accumulate(clocks.begin(), clocks.end(), 0.0) / static_cast<double>(clocks.size());
}

}  // namespace quorvant::perf
