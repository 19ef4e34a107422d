// The frame-rate monitor's process-wide state: the running flag, PresentMon's status text and
// process, the frame windows per process, the application handle and the overlay flag. Each
// value has its own lock (or is atomic); no code path holds two of these locks at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/process.h"
#include "shell/private_files.h"

namespace quorvant::platform {
class Desktop;
}  // namespace quorvant::platform

namespace quorvant::perf {

// One accepted frame line: when it arrived (monotonic) and its frame time in milliseconds.
struct FrameSample {
  platform::MonoTime at;
  double ms = 0;
};

// The frames of one process id over the last 10 seconds, oldest first, and the application name of
// its first accepted line.
struct ProcessFrames {
  std::string app;
  std::deque<FrameSample> frames;
};

using FrameWindows = std::unordered_map<std::uint32_t, ProcessFrames>;

struct FpsState {
  std::atomic<bool> running{false};  // fps_running
  // The number of the latest start: a reader or ticker of an older start changes nothing.
  std::atomic<std::uint64_t> start{0};
  std::mutex status_mutex;
  std::string status;  // presentmon_status
  std::mutex child_mutex;
  std::optional<platform::Process> child;  // presentmon_child
  shell::PrivateFiles child_program;       // the checked copy it runs from
  std::mutex windows_mutex;
  std::optional<FrameWindows> windows;  // frame_windows; absent while stopped
  std::atomic<platform::Desktop*> app{nullptr};  // fps_app_handle, set once
  std::atomic<bool> overlay_visible{false};
};

// The one state of the process. Thread-safe.
FpsState& fps_state();

// The application handle, or nullptr before the setup has handed it over. Thread-safe.
platform::Desktop* fps_app();

// A copy of presentmon_status. Thread-safe.
std::string presentmon_status();

// Sets presentmon_status when start `start` is still the latest one. Thread-safe.
void set_presentmon_status(std::uint64_t start, std::string text);

}  // namespace quorvant::perf
