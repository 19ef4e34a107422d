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
// seconds at most), drops the frame windows, closes the recording and hides the overlay, each
// under its own lock (exit step 1 and fps_stop). Thread-safe.
void fps_shutdown();
// Retires the running hotkey thread (waiting up to about a second for it to give its combination
// back), then starts one for `hotkey` when it parses and the desktop has hotkeys and waits as long
// for its registration to hold or fail (setup, fps_set_config). At most one hotkey thread lives
// afterwards. Thread-safe.
void hotkey_thread(const std::string& hotkey);
// The monitor's set-once application cell: the first call stores `app`, later calls are ignored (setup).
void set_fps_app(platform::Desktop& app);

}  // namespace quorvant::perf
