/*
 * Answers an update check from the update.json cache when that is fresh, and otherwise fetches the
 * manifest and its signature, verifies them and rewrites the cache. Both paths pass through
 * verify_manifest and end in build_update_info, so a cached body gets the same signature check as
 * a fetched one. The cache is written last, after the signature, channel and encoding checks, so a
 * check that fails on one of them leaves the earlier cache in place.
 */
#include "updater/update_check.h"

#include "core/json.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "shell/data_dir.h"
#include "updater/update_server.h"

namespace quorvant::updater {
namespace {

using namespace std::chrono;

constexpr seconds FRESH_FOR{72000};
// A clock that was wrong once must not keep a cache fresh for ever.
constexpr seconds FUTURE_TOLERANCE{300};

// An unreadable time counts as stale. With now at 12:00, a check stamped 12:05 is still fresh and
// one stamped 12:06 is not. An age of 71999.9 s floors to 71999 and is fresh; exactly 72000 s is
// stale.
bool is_fresh(std::string_view checked, core::SystemTimeNs now) {
  auto at = core::parse_rfc3339(checked);
  if (!at) return false;
  if (*at > now) return *at - now <= FUTURE_TOLERANCE;
  return floor<seconds>(now - *at) < FRESH_FOR;
}

void write_update_cache(std::string_view checked, std::string_view channel, std::string_view body,
                        std::string_view sig) {
  Json cache{{"checked", checked}, {"channel", channel}, {"body", body}, {"sig", sig}};
  (void)platform::write_file_atomic(update_cache_path(), core::to_compact(cache));
}

}  // namespace

std::string update_cache_path() { return shell::data_file_path("update.json"); }

std::optional<CachedManifest> read_update_cache(std::optional<std::string_view> channel) {
  auto text = platform::read_regular_file(update_cache_path(), platform::RECORD_SIZE_LIMIT);
  if (!text) return std::nullopt;
  auto json = core::parse_json_strict(*text, "update.json");
  if (!json || !json->is_object()) return std::nullopt;
  for (const char* key : {"checked", "channel", "body", "sig"})
    if (!json->contains(key) || !(*json)[key].is_string()) return std::nullopt;
  if (channel && (*json)["channel"].get<std::string>() != *channel) return std::nullopt;
  auto manifest = verify_manifest((*json)["body"].get<std::string>(), (*json)["sig"].get<std::string>());
  if (!manifest) return std::nullopt;
  return CachedManifest{std::move(*manifest), (*json)["checked"].get<std::string>()};
}

std::expected<Json, std::string> check_update(std::string_view channel, bool force) {
  return check_update(channel, force, time_point_cast<nanoseconds>(system_clock::now()));
}

std::expected<Json, std::string> check_update(std::string_view channel, bool force, core::SystemTimeNs now) {
  TRY(parse_update_channel(channel));
  if (!force) {
    if (auto cached = read_update_cache(channel); cached && is_fresh(cached->checked, now))
      return build_update_info(cached->manifest, cached->checked);
  }
  std::string url = update_base_url() + std::string(channel) + ".json";
  if (!is_allowed_update_url(url)) return std::unexpected("Адрес обновлений должен начинаться с https://");
  const std::string body = TRY(http_get_text(url));
  const std::string sig = TRY(http_get_text(url + ".sig"));
  // Signature and body are both stored as JSON strings in the cache, and those have to be valid
  // UTF-8.
  if (!core::is_valid_utf8(sig)) return std::unexpected("Подпись файла обновлений повреждена");
  const Manifest manifest = TRY(verify_manifest(body, sig));
  // A correctly signed manifest of another channel would get past verify_manifest, so the channel
  // named inside it must match the one asked for.
  if (manifest.channel != channel) return std::unexpected("Файл обновлений от другого канала");
  if (!core::is_valid_utf8(body)) return std::unexpected("Файл обновлений не читается");
  std::string checked = core::format_rfc3339_utc(now);
  write_update_cache(checked, channel, body, sig);
  return build_update_info(manifest, checked);
}

}  // namespace quorvant::updater
