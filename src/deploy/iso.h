// Windows ISO download: Get-WindowsIso.ps1's language list as a one-shot query, and the download
// as a job in the ISO slot whose progress reaches the page as "iso-event".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quorvant::deploy {

// The "LANGS " answer of `script` for `version`: a JSON array of texts, the JSON reader's
// message when it is not one, a FAIL text, else "Microsoft не ответил: " and the trimmed output.
// Blocks; any thread.
std::expected<Json, std::string> iso_langs_with(std::string_view script, std::string_view version);
// The same through the located Get-WindowsIso.ps1.
std::expected<Json, std::string> iso_langs(std::string_view version);

// "& '<script>' -Version 'v' -Lang 'l' -Out 'o' *>&1": every value passed, none checked.
std::string iso_download_text(std::string_view script, std::string_view version, std::string_view lang,
                              std::string_view out);

// Starts the download ("Загрузка уже идёт" while one runs, then the locator's error). Returns at
// once; any thread.
std::expected<void, std::string> iso_download(std::string_view version, std::string_view lang, std::string_view out);

// Registers iso_langs and iso_download (iso_cancel is with the other cancels).
void register_iso_commands();

}  // namespace quorvant::deploy
