// The frame-rate monitor: its settings, and what the application's setup and exit call in it.
#pragma once

#include <string>
#include <vector>

namespace quorvant::platform {
class Desktop;
}  // namespace quorvant::platform

namespace quorvant::perf {

// The frame-rate monitor's settings (fps.json).
struct FpsConfig {
  std::vector<std::string> metrics{"fps", "low1",  "low01", "frametime", "graph", "cpu",
                                   "cpuTemp", "gpu", "gpuTemp", "clocks", "ram", "vram"};
  std::string corner = "tl";
  double scale = 1.0;
  double opacity = 0.85;
  std::string hotkey = "Shift+F11";
  bool csv = false;
  std::vector<std::string> seen{"low01"};
};

// The cached record, else fps.json (the whole default when it is missing or invalid) with the
// one-time upgrade, which is then cached. Never fails. Thread-safe.
FpsConfig load_fps_config();
// Stops the monitor: clears the running flag, ends PresentMon's process tree (waiting a few
// seconds at most), drops the frame windows and closes the recording, each under its own lock
// (exit step 1 and fps_stop). Thread-safe.
void fps_shutdown();
// Restarts the overlay hotkey thread for `hotkey` (setup); no hotkey exists yet.
void hotkey_thread(const std::string& hotkey);
// The monitor's set-once application cell: the first call stores `app`, later calls are ignored (setup).
void set_fps_app(platform::Desktop& app);

}  // namespace quorvant::perf
