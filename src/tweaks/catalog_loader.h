// Loading a data root's catalog: catalog.json, the security module, the tweak map with each
// tweak's scope and base folder, and the Windows build number. Touches no shared state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "tweaks/app_state.h"
#include "tweaks/catalog.h"

namespace quorvant::tweaks {

// The state of the one module slot, "security".
struct ModuleInfo {
  std::string id;
  std::string name;   // the built-in name, or the module's own when it is compatible
  std::string blurb;  // likewise
  bool installed = false;   // module.json is a regular file
  bool compatible = false;  // it was read, is this program's and has format 1
  std::string version;      // the module's version when compatible, else ""
  std::string path;         // the module folder as text
  std::optional<std::string> problem;  // why an installed module is not used
  std::vector<Category> categories;    // the module's when compatible
};

struct LoadedCatalog {
  std::string root;  // the data root as text
  std::string version;
  bool elevated = false;
  std::vector<Category> categories;
  std::vector<ModuleInfo> modules;  // exactly one: the security module
  std::vector<Json> tweaks;         // the view of every loaded tweak, in load order
  Json presets;                     // null when absent
  Json groups;                      // null when absent
  std::uint32_t build = 0;          // the running Windows build, 0 when unreadable
  TweakMap map;                     // every loaded tweak by id
};

// Loads `data_root`: only a broken catalog.json fails (its path, ": " and the reader's or the
// system's text, or "catalog.json не от Кворванта"); anything wrong with the module is its
// `problem`. A later catalog tweak replaces an earlier one of the same id in the map while the
// load order keeps both places; a module tweak whose id is loaded already is dropped. Files of the
// unpacked tweak payload are read once and checked against it (shell::read_payload_file).
std::expected<LoadedCatalog, std::string> load_catalog_from(std::string_view data_root, bool elevated);

}  // namespace quorvant::tweaks
