#include "perf/fps.h"

#include <chrono>

#include "perf/fps_overlay.h"
#include "perf/fps_recording.h"
#include "perf/fps_state.h"

namespace quorvant::perf {
namespace {

// A terminated PresentMon that has not ended after this is left to the system, so that the exit
// never hangs on it.
constexpr auto PRESENTMON_END_WAIT = std::chrono::seconds(5);

}  // namespace

void fps_shutdown() {
  FpsState& s = fps_state();
  s.running.store(false);
  {
    std::lock_guard lock(s.child_mutex);
    if (s.child) {
      s.child->kill_tree();
      (void)s.child->wait_for(PRESENTMON_END_WAIT);
      s.child.reset();
      s.child_program.release();
    }
  }
  {
    std::lock_guard lock(s.windows_mutex);
    s.windows.reset();
  }
  close_fps_recording();
  (void)toggle_overlay_window(false);
}

void set_fps_app(platform::Desktop& app) {
  platform::Desktop* none = nullptr;
  fps_state().app.compare_exchange_strong(none, &app);
}

}  // namespace quorvant::perf
