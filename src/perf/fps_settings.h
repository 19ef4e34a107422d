// Saving the frame-rate settings from the page.
#pragma once

#include <expected>
#include <string>

#include "perf/fps.h"

namespace quorvant::perf {

// Checks, corrects and saves `config` and applies it: "Неизвестная горячая клавиша" for a hotkey
// parse_hotkey refuses (nothing changes); `seen` becomes ["low01"], scale 0.6..2.0, opacity
// 0.2..1.0, a corner other than tl, tr, bl, br becomes "tl"; fps.json is replaced atomically (its
// error: the system's text, and nothing else changes); then the cache, the hotkey thread when the
// text changed, the recording when `csv` changed (opened only while the monitor runs), and
// "fps-config" once the setup has run. Returns the record as saved. Thread-safe.
std::expected<FpsConfig, std::string> fps_set_config(FpsConfig config);

}  // namespace quorvant::perf
