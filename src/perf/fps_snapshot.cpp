/*
 * Assembles one tick from independent sources, each of which leaves its fields empty or uses a
 * fallback when its reading fails. The ticker repeats this for one numbered start, passing each
 * tick to the recording and then to the page. Processor load is the exception to independence
 * between ticks: it is a difference against a shared earlier sample, so any caller's snapshot
 * moves the baseline for the next.
 */
#include "perf/fps_snapshot.h"

#include <algorithm>
#include <mutex>

#include "core/json.h"
#include "hardware/hwmon.h"
#include "hardware/nvml.h"
#include "hardware/sensors.h"
#include "perf/fps_recording.h"
#include "perf/timing.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/window.h"
#include "shell/events.h"

namespace quorvant::perf {
namespace {

std::mutex cpu_times_mutex;
std::optional<platform::SystemTimes> cpu_times_sample;

std::uint32_t foreground_process() {
  if (auto set = platform::machine_foreground_process()) return *set;
  platform::Desktop* app = fps_app();
  return app ? app->foreground_process_id() : 0;
}

void fill_frames(platform::MonoTime now, FpsTick& tick) {
  // Looked up before the lock is taken, so windows_mutex isn't held during the desktop call.
  std::uint32_t foreground = foreground_process();
  FpsState& s = fps_state();
  std::lock_guard lock(s.windows_mutex);
  if (s.windows) frame_figures(now, *s.windows, foreground, tick);
}

// Load needs two readings. The first call takes a baseline and sleeps briefly; later calls measure
// from the previous call and don't sleep. If the new reading fails, the old baseline stays for the
// next call.
std::optional<double> cpu_load(platform::Clock& clock) {
  std::lock_guard lock(cpu_times_mutex);
  if (!cpu_times_sample) {
    auto first = platform::system_times();
    if (!first) return std::nullopt;
    cpu_times_sample = *first;
    clock.sleep(std::chrono::milliseconds(200));
  }
  auto now = platform::system_times();
  if (!now) return std::nullopt;
  auto load = cpu_load_between(*cpu_times_sample, *now);
  cpu_times_sample = *now;
  return load;
}

void fill_sensors(FpsTick& tick) {
  auto snapshot = hardware::hw_list();
  if (!snapshot) {
    tick.cpu_temp = hardware::fallback_sensors().cpu;
    return;
  }
  auto pairs = hardware::all_sensors(snapshot->hardware);
  tick.cpu_temp = cpu_temperature(pairs);
  // A snapshot may lack a processor temperature; the fallback fills only that gap, while the clock
  // has none.
  if (!tick.cpu_temp) tick.cpu_temp = hardware::fallback_sensors().cpu;
  tick.cpu_mhz = cpu_clock(pairs);
}

void fill_graphics(FpsTick& tick) {
  const hardware::NvmlLibrary& lib = hardware::nvml_library();
  if (!lib.ok || hardware::nvml_device_count(lib) == 0) {
    tick.gpu_temp = hardware::fallback_sensors().gpu;
    return;
  }
  hardware::GpuState gpu = hardware::nvml_gpu_state(0);
  tick.gpu_temp = gpu.temp;
  tick.gpu_load = gpu.load;
  tick.gpu_core_mhz = gpu.core_mhz;
  tick.gpu_mem_mhz = gpu.mem_mhz;
  tick.vram_used_mb = gpu.vram_used_mb;
  tick.vram_total_mb = gpu.vram_total_mb;
}

void fill_memory(FpsTick& tick) {
  auto memory = platform::memory_status();
  if (!memory) return;
  tick.ram_total_mb = memory->total >> 20;
  // Bytes shifted right by 20 give mebibytes: 17179869184 becomes 16384. The min keeps the
  // unsigned subtraction from wrapping if available exceeds total.
  tick.ram_used_mb = (memory->total - std::min(memory->available, memory->total)) >> 20;
}

}  // namespace

FpsTick fps_snapshot() {
  std::shared_ptr<platform::Clock> clock = perf_clock();
  FpsState& s = fps_state();
  // Read before the load measurement, whose first call sleeps, so the frame figures refer to the
  // start of the snapshot.
  auto now = clock->now();
  FpsTick tick;
  tick.overlay = s.overlay_visible.load();
  tick.presentmon = s.running.load() ? presentmon_status() : "off";
  fill_frames(now, tick);
  tick.cpu_load = cpu_load(*clock);
  fill_sensors(tick);
  fill_graphics(tick);
  fill_memory(tick);
  tick.recording = fps_recording_path();
  return tick;
}

void fps_ticker(std::uint64_t start) {
  FpsState& s = fps_state();
  std::shared_ptr<platform::Clock> clock = perf_clock();
  // The running flag alone is not enough: after a quick stop and start it is true again, and only
  // the number tells an old ticker to end.
  auto current = [&] { return s.running.load() && s.start.load() == start; };
  while (current()) {
    FpsTick tick = fps_snapshot();
    if (!current()) break;  // stopped or restarted meanwhile: this tick belongs to no run
    write_fps_row(tick);
    if (fps_app()) (void)shell::emit_event("fps-tick", fps_tick_json(tick));
    // The pause follows the work, so ticks are 500 ms plus the snapshot's own time apart.
    clock->sleep(std::chrono::milliseconds(500));
  }
}

void forget_cpu_times_sample() {
  std::lock_guard lock(cpu_times_mutex);
  cpu_times_sample.reset();
}

}  // namespace quorvant::perf
