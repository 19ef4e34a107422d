// The catalog as the command-line modes read it: loading, listing, selecting by id and statuses.
#pragma once

#include <expected>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "tweaks/app_state.h"
#include "tweaks/catalog_loader.h"
#include "tweaks/check_evaluator.h"

namespace quorvant::cli {

// The data root's catalog, loaded for `elevated` (the current elevation when absent); the
// data-root search's or the loader's message unchanged.
std::expected<tweaks::LoadedCatalog, std::string> cli_load_catalog(std::optional<bool> elevated = std::nullopt);

// The tweak map of cli_load_catalog; the elevation is not asked for, as the map does not depend on it.
std::expected<tweaks::TweakMap, std::string> cli_load_tweaks(std::optional<bool> elevated = std::nullopt);

// The entries of --list: each tweak's view and its "restartExplorer", in the given order.
Json list_tweaks_json(const std::vector<const tweaks::Tweak*>& tweaks);

// The "windows" object of --list: build, ubr, display and edition from HKLM's CurrentVersion key
// (0 and "" for what cannot be read) and the display name.
Json windows_json();

// The tweaks that `text` selects: "all" exactly selects every tweak; otherwise the pieces between
// commas, trimmed of white space, that are ids of the map, in the order given.
std::vector<const tweaks::Tweak*> select_tweaks_by_ids(std::string_view text, const tweaks::TweakMap& tweaks);

// The status of each tweak, one per id, evaluated one after another against `snapshot`.
std::map<std::string, tweaks::TweakStatus> check_statuses(const std::vector<const tweaks::Tweak*>& tweaks,
                                                          const tweaks::SystemState& snapshot);

// The "statuses" object: each id with its status text.
Json statuses_json(const std::map<std::string, tweaks::TweakStatus>& statuses);

}  // namespace quorvant::cli
