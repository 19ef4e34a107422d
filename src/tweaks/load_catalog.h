// The load_catalog command: finds the data root, loads its catalog and makes it the engine's
// current one.
#pragma once

#include <expected>
#include <string>

#include "core/json.h"
#include "shell/data_root.h"
#include "tweaks/app_state.h"

namespace quorvant::tweaks {

// Resolves the data root, tests elevation, loads the catalog and, only when that succeeds, swaps
// it into `state.tweaks`. Returns the page's reply, or the data-root search's or the loader's
// message unchanged (the current catalog then stays as it was).
std::expected<Json, std::string> load_catalog(AppState& state);
// The same with the data root searched among `sources`.
std::expected<Json, std::string> load_catalog(AppState& state, const shell::DataRootSources& sources);

}  // namespace quorvant::tweaks
