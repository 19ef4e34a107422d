// Program icons: one PNG per program, as a data URL keyed by its id, extracted once per source
// file by one generated PowerShell script per call and kept in the "icons" cache folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "programs/program.h"

namespace quorvant::programs {

// FNV-1a, 64-bit, over `bytes`.
std::uint64_t fnv1a64(std::string_view bytes);

// `cache_dir`\<16 hex digits of fnv1a64(lower-cased source)>.png.
std::string icon_cache_file(std::string_view cache_dir, std::string_view source);

// The text of extract.ps1 (without its byte-order mark) for {source, cache file} items.
std::string extraction_script(const std::vector<std::pair<std::string, std::string>>& items);

// Gives each program without an icon (Store apps aside) the icon of the program with the longest
// name among those with the same publisher whose lower-cased name begins its own (the later on a
// tie), in argument order, so a copied icon serves the programs after it.
void add_related_icons(const std::vector<Program>& programs, std::map<std::string, std::string>& icons);

// id -> "data:image/png;base64,...". Never fails: what cannot be found or extracted is left out.
// Calls are serialised (they share extract.ps1); blocks while PowerShell runs.
std::map<std::string, std::string> program_icons_body(const std::vector<Program>& programs);

}  // namespace quorvant::programs
