// What the shell calls in the other subsystems. Each owner defines these in its own directory;
// until it lands, a stand-in in src/app/pending/ does (and must be deleted when it does).
// Landed owners declare theirs in their own headers (the command-line mode: cli/cli.h; the
// hardware layer's exit step: hardware/shutdown.h shutdown_hardware(), which hands the fans back
// to automatic and then stops the companion; stop_hw_helper alone: hardware/hwmon.h).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quorvant::platform {
class Pipe;
class Desktop;
}  // namespace quorvant::platform

namespace quorvant::hardware {

// The soft-overclock start-up guard: finishes or undoes a search that a crash or reboot
// interrupted, then restarts fan control when it is enabled. Installed edition only, on a
// thread of its own; handles every failure itself.
void oc_guard_check();

}  // namespace quorvant::hardware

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

// Stops the frame-rate monitor and PresentMon and hides the overlay.
void fps_shutdown();
// fps.json, or the defaults when it is missing or unreadable. Never fails.
FpsConfig load_fps_config();
// Restarts the overlay hotkey thread for `hotkey`.
void hotkey_thread(const std::string& hotkey);
// The monitor's set-once application cell: the first call stores `app`, later calls are ignored.
void set_fps_app(platform::Desktop& app);

}  // namespace quorvant::perf

namespace quorvant::deploy {

// The path of Build-Image.ps1 / Get-WindowsIso.ps1 in the tweak payload, or the message.
std::expected<std::string, std::string> build_image_script();
std::expected<std::string, std::string> iso_script();
// Start the worker that reads the started script's output and reports it as events.
void spawn_image_build_thread(platform::Pipe output);
void spawn_iso_download_thread(platform::Pipe output);
// built-images.json in the data directory, and its list of image paths.
std::string built_images_path();
std::expected<std::vector<std::string>, std::string> read_built_images(std::string_view text);

}  // namespace quorvant::deploy

namespace quorvant::p2p {

// The network reachability probe: the verdict and each check's details.
std::expected<Json, std::string> net_probe();

}  // namespace quorvant::p2p

namespace quorvant::remote {

// Switches maintenance mode off (nothing when it is off).
void host_stop();
// Ends an open helper-side session (nothing when none is open).
void client_disconnect();

}  // namespace quorvant::remote
