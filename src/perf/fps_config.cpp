/*
 * Turns the text of fps.json into a settings record and back, and keeps one record in memory for
 * the whole process. A load answers from the cached record when there is one; otherwise it reads
 * the file, upgrades the result and caches it. The reading path ends in a usable record even when
 * the file fails, while parse_fps_config passes the error to its caller.
 */
#include "perf/fps_config.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "core/json.h"
#include "core/json_record.h"
#include "core/path_text.h"
#include "core/try.h"
#include "platform/regular_file.h"
#include "shell/data_dir.h"

namespace quorvant::perf {
namespace {

std::mutex cache_mutex;
std::optional<FpsConfig> cache;  // fps_config_cache

constexpr const char* LOW01 = "low01";

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A file that cannot be read and a text that fails the strict reader both end as the default
// record, without a message.
FpsConfig read_file_or_default() {
  auto text =
      platform::read_regular_file(core::join_path(shell::app_data_dir(), "fps.json"), platform::RECORD_SIZE_LIMIT);
  if (!text) return {};
  auto config = parse_fps_config(*text);
  return config ? *config : FpsConfig{};
}

}  // namespace

std::expected<FpsConfig, std::string> read_fps_config(const core::JsonDocument& doc, const core::JsonNode& node) {
  auto r = core::JsonRecord::argument(doc, node, "struct FpsConfig",
                                      {"metrics", "corner", "scale", "opacity", "hotkey", "csv", "seen"});
  FpsConfig config;
  // Drops what a default record may list, so a file without the key counts as having seen nothing
  // and still gets the upgrade.
  config.seen.clear();
  r.required("metrics", core::json_read::texts, config.metrics)
      .required("corner", core::json_read::text, config.corner)
      .required("scale", core::json_read::number, config.scale)
      .required("opacity", core::json_read::number, config.opacity)
      .required("hotkey", core::json_read::text, config.hotkey)
      .required("csv", core::json_read::boolean, config.csv)
      .absent_or("seen", core::json_read::texts, config.seen);
  if (r.error()) return std::unexpected(*r.error());
  return config;
}

std::expected<FpsConfig, std::string> parse_fps_config(std::string_view text) {
  const core::JsonDocument doc = TRY(core::JsonDocument::parse(text));
  return read_fps_config(doc, doc.root());
}

// Metrics fps, low1, graph with an empty seen become fps, low1, low01, graph. The mark in seen
// makes this happen once: a user who later removes low01 does not get it back.
void upgrade_fps_config(FpsConfig& config) {
  if (contains(config.seen, LOW01)) return;
  config.seen.push_back(LOW01);
  if (contains(config.metrics, LOW01)) return;
  auto low1 = std::find(config.metrics.begin(), config.metrics.end(), "low1");
  config.metrics.insert(low1 == config.metrics.end() ? low1 : low1 + 1, LOW01);
}

Json fps_config_json(const FpsConfig& config) {
  Json json = Json::object();
  json["metrics"] = config.metrics;
  json["corner"] = config.corner;
  json["scale"] = config.scale;
  json["opacity"] = config.opacity;
  json["hotkey"] = config.hotkey;
  json["csv"] = config.csv;
  json["seen"] = config.seen;
  return json;
}

std::string write_fps_config(const FpsConfig& config) { return core::to_compact(fps_config_json(config)); }

FpsConfig load_fps_config() {
  {
    std::lock_guard lock(cache_mutex);
    if (cache) return *cache;
  }
  // The lock is released by now, because cache_fps_config takes the same non-recursive mutex.
  FpsConfig config = read_file_or_default();
  upgrade_fps_config(config);
  cache_fps_config(config);
  return config;
}

void cache_fps_config(const FpsConfig& config) {
  std::lock_guard lock(cache_mutex);
  cache = config;
}

void forget_fps_config_cache() {
  std::lock_guard lock(cache_mutex);
  cache.reset();
}

}  // namespace quorvant::perf
