// What the page receives of the catalog: the view of one tweak and the load_catalog reply.
#pragma once

#include "core/json.h"
#include "tweaks/catalog.h"

namespace quorvant::tweaks {

struct LoadedCatalog;

// The page's record of a tweak: all 28 keys, always, in their fixed order, null for what is not
// given. Leaves out the script paths, the checks, the Explorer flag and the base folder.
Json tweak_view(const Tweak& tweak);

// Where a tweak's script lies: its base folder joined with the relative path, separators turned
// into the base folder's kind; characters that cannot be shown become U+FFFD.
std::string script_path_text(const Tweak& tweak, std::string_view relative);

// The reply of load_catalog: root, version, elevated, categories, modules, tweaks, presets,
// groups, build, in this order.
Json catalog_reply(const LoadedCatalog& catalog);

}  // namespace quorvant::tweaks
