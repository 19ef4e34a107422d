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

// Until the monitor is built, these keep its contract with nothing to act on: the defaults, and
// no monitor, overlay or hotkey to start or stop.

// fps.json, or the defaults when it is missing or unreadable. Never fails.
FpsConfig load_fps_config();
// Stops the frame-rate monitor and PresentMon and hides the overlay (exit step 1 and fps_stop).
void fps_shutdown();
// Restarts the overlay hotkey thread for `hotkey` (setup).
void hotkey_thread(const std::string& hotkey);
// The monitor's set-once application cell: the first call stores `app`, later calls are ignored (setup).
void set_fps_app(platform::Desktop& app);

}  // namespace quorvant::perf
