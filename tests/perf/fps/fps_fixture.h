// What the frame-rate tests share: a desktop whose windows and hotkeys are records (the overlay's
// host), and a fixture with its own machine root and data directory whose monitor is stopped
// afterwards.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hardware/hwmon.h"
#include "perf/fps.h"
#include "perf/fps_config.h"
#include "perf/fps_state.h"
#include "shell/background.h"
#include "support/null_desktop.h"
#include "support/test_machine.h"

namespace quorvant::perf {

class FakeDesktop;

// A hotkey queue over the fake desktop's table of held combinations.
class FakeHotkeyQueue final : public platform::HotkeyQueue {
 public:
  explicit FakeHotkeyQueue(FakeDesktop& desktop) : desktop_(desktop) {}
  bool register_hotkey(int id, std::uint32_t modifiers, std::uint32_t vk) override;
  void unregister_hotkey(int id) override;
  std::optional<int> next_hotkey() override;
  void post_quit() override;
  // Delivers a press of a combination this queue holds.
  void press();

 private:
  FakeDesktop& desktop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool quit_ = false;
  int presses_ = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> held_;
};

class FakeDesktop final : public testing::NullDesktop {
 public:
  using Combination = std::pair<std::uint32_t, std::uint32_t>;

  bool has_window(std::string_view label) const override {
    std::lock_guard lock(mutex);
    return styles.contains(std::string(label));
  }
  void hide(std::string_view label) override { record("hide " + std::string(label)); }
  std::expected<void, std::string> create_window(const platform::WindowOptions& o) override {
    record("create " + o.label + " " + o.page + " " + o.title + " " + std::to_string(o.width) + "x" + std::to_string(o.height) +
           (o.resizable ? " resizable" : "") + (o.visible ? " visible" : "") + (o.transparent ? " transparent" : "") +
           (o.decorations ? " decorated" : "") + (o.always_on_top ? " on-top" : "") + (o.focused ? " focused" : ""));
    std::lock_guard lock(mutex);
    if (create_error) return std::unexpected(*create_error);
    styles[o.label] = platform::WS_EX_LAYERED | platform::WS_EX_TOPMOST;
    return {};
  }
  std::expected<std::uint32_t, std::string> window_ex_style(std::string_view label) override {
    std::lock_guard lock(mutex);
    auto it = styles.find(std::string(label));
    if (it == styles.end()) return std::unexpected(std::string("no window"));
    return it->second;
  }
  void set_window_ex_style(std::string_view label, std::uint32_t style) override {
    char text[32];
    std::snprintf(text, sizeof text, "style 0x%08X", style);
    record(text);
    std::lock_guard lock(mutex);
    styles[std::string(label)] = style;
  }
  void set_layered_alpha(std::string_view, std::uint8_t alpha) override { record("alpha " + std::to_string(alpha)); }
  void set_ignore_cursor_events(std::string_view, bool ignore) override { record(ignore ? "ignore cursor" : "take cursor"); }
  void show_no_activate(std::string_view label) override { record("show " + std::string(label)); }
  std::expected<std::optional<platform::MonitorInfo>, std::string> primary_monitor(std::string_view) override {
    std::lock_guard lock(mutex);
    return monitor;
  }
  void set_physical_size(std::string_view, std::uint32_t w, std::uint32_t h) override {
    record("size " + std::to_string(w) + "x" + std::to_string(h));
  }
  void set_physical_position(std::string_view, std::int32_t x, std::int32_t y) override {
    record("position " + std::to_string(x) + "," + std::to_string(y));
  }
  std::unique_ptr<platform::HotkeyQueue> create_hotkey_queue() override {
    std::lock_guard lock(mutex);
    if (!hotkeys) return nullptr;
    return std::make_unique<FakeHotkeyQueue>(*this);
  }

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  // Forgets the windows and calls of an earlier test.
  void reset() {
    std::lock_guard lock(mutex);
    calls.clear();
    styles.clear();
    create_error.reset();
    monitor = platform::MonitorInfo{0, 0, 1920, 1080, 1.0};
    hotkeys = true;
  }
  // Presses `combination` for whichever queue holds it; false when none does.
  bool press(Combination combination) {
    std::lock_guard lock(mutex);
    auto it = held.find(combination);
    if (it == held.end()) return false;
    it->second->press();
    return true;
  }

  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::map<std::string, std::uint32_t> styles;  // the windows, with their extended styles
  std::optional<std::string> create_error;
  std::expected<std::optional<platform::MonitorInfo>, std::string> monitor = platform::MonitorInfo{0, 0, 1920, 1080, 1.0};
  bool hotkeys = true;
  std::map<Combination, FakeHotkeyQueue*> held;  // what each registration grabbed
};

inline bool FakeHotkeyQueue::register_hotkey(int, std::uint32_t modifiers, std::uint32_t vk) {
  std::lock_guard lock(desktop_.mutex);
  if (desktop_.held.contains({modifiers, vk})) return false;
  desktop_.held[{modifiers, vk}] = this;
  held_ = std::pair(modifiers, vk);
  return true;
}

inline void FakeHotkeyQueue::unregister_hotkey(int) {
  std::lock_guard lock(desktop_.mutex);
  if (held_) desktop_.held.erase(*held_);
  held_.reset();
}

inline std::optional<int> FakeHotkeyQueue::next_hotkey() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return quit_ || presses_ > 0; });
  if (quit_) return std::nullopt;
  --presses_;
  return 1;
}

inline void FakeHotkeyQueue::post_quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  changed_.notify_all();
}

inline void FakeHotkeyQueue::press() {
  std::lock_guard lock(mutex_);
  ++presses_;
  changed_.notify_all();
}

// The one desktop handed to the monitor in this test program.
inline FakeDesktop& fake_desktop() {
  static FakeDesktop desktop;
  return desktop;
}

class FpsTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    forget_fps_config_cache();
    fake_desktop().reset();
  }
  void TearDown() override {
    fps_shutdown();
    hotkey_thread("");  // retires any hotkey thread
    // The ticker and PresentMon's readers end soon after the stop; none may outlive the test
    // into the program's exit.
    shell::stop_all_background();
    // The ticks may have started the companion: it is stopped as the program's exit stops it,
    // not left to the static destructors after the platform's own.
    hardware::stop_hw_helper();
    forget_fps_config_cache();
    MachineTest::TearDown();
  }
};

}  // namespace quorvant::perf
