/*
 * Loads a catalog completely before touching the shared state, so a failure at any earlier step
 * leaves the current one in use.
 */
#include "tweaks/load_catalog.h"

#include "core/try.h"
#include "shell/elevation.h"
#include "tweaks/catalog_loader.h"
#include "tweaks/catalog_view.h"

namespace quorvant::tweaks {

std::expected<Json, std::string> load_catalog(AppState& state) {
  return load_catalog(state, shell::default_data_root_sources());
}

std::expected<Json, std::string> load_catalog(AppState& state, const shell::DataRootSources& sources) {
  auto root = TRY(shell::resolve_data_root(sources));
  bool elevated = shell::is_elevated();
  LoadedCatalog loaded = TRY(load_catalog_from(root, elevated));
  {
    // Held for the swap alone: finding and reading the catalog are over, so other users of the map
    // hardly wait.
    std::lock_guard lock(state.tweaks.mutex);
    state.tweaks.value.swap(loaded.map);
  }
  // The old catalog leaves with `loaded`, outside the lock.
  return catalog_reply(loaded);
}

}  // namespace quorvant::tweaks
