#include "perf/fps_state.h"

namespace quorvant::perf {

FpsState& fps_state() {
  // Never destroyed: threads of the monitor may still run while the process ends.
  static auto* state = new FpsState();
  return *state;
}

platform::Desktop* fps_app() { return fps_state().app.load(); }

std::string presentmon_status() {
  FpsState& s = fps_state();
  std::lock_guard lock(s.status_mutex);
  return s.status;
}

void set_presentmon_status(std::uint64_t start, std::string text) {
  FpsState& s = fps_state();
  std::lock_guard lock(s.status_mutex);
  if (s.start.load() == start) s.status = std::move(text);
}

}  // namespace quorvant::perf
