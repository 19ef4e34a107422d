/*
 * Opens the release notes or download page named in the cached manifest; an update check must have
 * filled the cache first.
 */
#include "updater/site_pages.h"

#include "core/try.h"
#include "shell/browser.h"
#include "updater/update_check.h"

namespace quorvant::updater {

std::expected<Manifest, std::string> fetch_manifest() {
  auto cached = read_update_cache(std::nullopt);
  if (!cached) return std::unexpected("Сначала проверь обновления");
  return std::move(cached->manifest);
}

std::expected<void, std::string> open_site_page(std::string_view kind) {
  const Manifest manifest = TRY(fetch_manifest());
  std::string url;
  if (kind == "notes")
    url = manifest.notes;
  else if (kind == "download")
    url = manifest.download_page;
  // An unknown kind and a missing link both leave the URL empty, so this one test refuses them
  // along with other schemes.
  if (url.size() <= 7 || !url.starts_with("https://")) return std::unexpected("Ссылки нет");
  return shell::open_in_browser(url);
}

}  // namespace quorvant::updater
