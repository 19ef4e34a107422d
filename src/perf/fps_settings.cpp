/*
 * Takes settings through validation, disk, cache and then the running parts, in that order. A
 * refused hotkey or a failed write returns before the cache or a running part is touched.
 */
#include "perf/fps_settings.h"

#include <algorithm>

#include "core/try.h"
#include "perf/fps_config.h"
#include "perf/fps_hotkey.h"
#include "perf/fps_recording.h"
#include "perf/fps_state.h"
#include "platform/fs.h"
#include "shell/data_dir.h"
#include "shell/json_file.h"

namespace quorvant::perf {

std::expected<FpsConfig, std::string> fps_set_config(FpsConfig config) {
  if (!parse_hotkey(config.hotkey)) return std::unexpected(std::string("Неизвестная горячая клавиша"));
  config.seen = {"low01"};
  config.scale = std::min(std::max(config.scale, 0.6), 2.0);
  config.opacity = std::min(std::max(config.opacity, 0.2), 1.0);
  if (config.corner != "tl" && config.corner != "tr" && config.corner != "bl" && config.corner != "br") config.corner = "tl";
  // Read before the cache is replaced; the comparisons below need the previous values.
  const FpsConfig old = load_fps_config();
  (void)platform::create_directories(shell::app_data_dir());
  TRY(shell::write_pretty_json_file(shell::data_file_path("fps.json"), fps_config_json(config)));
  cache_fps_config(config);
  if (config.hotkey != old.hotkey) hotkey_thread(config.hotkey);
  // Only a change of csv acts here, so saving other settings during a recording keeps the same
  // file going.
  if (old.csv && !config.csv) close_fps_recording();
  if (!old.csv && config.csv && fps_state().running.load()) open_fps_recording();
  if (fps_app()) emit_fps_config(config);
  return config;
}

}  // namespace quorvant::perf
