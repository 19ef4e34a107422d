// Opening the release pages that the last verified manifest names.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "updater/manifest.h"

namespace quorvant::updater {

// The cached manifest of whichever channel was checked last, with no age limit;
// else "Сначала проверь обновления".
std::expected<Manifest, std::string> fetch_manifest();

// Opens the manifest's "notes" or "download" page in the browser (explorer.exe, not waited
// for). Only https URLs open; anything else is "Ссылки нет".
std::expected<void, std::string> open_site_page(std::string_view kind);

}  // namespace quorvant::updater
