#include "perf/fps.h"

namespace quorvant::perf {

FpsConfig load_fps_config() { return {}; }
void fps_shutdown() {}
void hotkey_thread(const std::string&) {}
void set_fps_app(platform::Desktop&) {}

}  // namespace quorvant::perf
