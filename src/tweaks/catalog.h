// The catalog file formats: catalog.json (CatalogFile) and an add-on module's module.json
// (ModuleFile), with their strict readers.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "tweaks/check.h"

namespace quorvant::tweaks {

struct Category {
  std::string id;
  std::string name;
  std::string blurb;
};

// One tweak as the files hold it; optional fields that are not given stay empty.
struct Tweak {
  std::string id;
  std::string cat;
  std::string title;
  std::string desc;
  std::string note;
  std::string format;  // "bat" or "reg"; the runner goes by the script's extension
  std::string apply;   // relative to base_dir, backslash-separated
  std::optional<std::string> revert;  // "" still counts as a revert script
  bool apply_interactive = false;
  bool revert_interactive = false;
  bool reboot = false;
  std::vector<Check> checks;
  std::optional<std::string> group;
  std::optional<std::string> os;
  std::optional<std::uint32_t> min_build;
  std::optional<std::uint32_t> max_build;
  std::optional<std::string> risk;
  std::optional<std::string> works;
  std::optional<std::string> why;
  std::optional<std::map<std::string, std::string>> compat;
  std::optional<std::string> keywords;
  bool restart_explorer = false;
  bool popular = false;
  std::optional<std::int32_t> order;
  std::optional<Json> options;
  std::optional<Json> repair;
  std::optional<std::string> ui;
  std::optional<std::string> sub;

  // Set by the loader: "main" or "security", and the folder that apply and revert are relative to.
  std::string scope;
  std::string base_dir;
};

struct CatalogFile {
  std::string app;
  std::string version;
  std::vector<Category> categories;
  std::vector<Tweak> tweaks;
  Json presets;  // null when absent
  Json groups;   // null when absent
};

struct ModuleFile {
  std::string app;
  std::uint32_t module_api = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string blurb;
  std::vector<Category> categories;
  std::vector<Tweak> tweaks;
};

// Read the text of catalog.json or module.json: any number of leading byte-order marks, one JSON
// object, only whitespace after it. Unknown keys are skipped at every level; a missing or repeated
// key, a wrong type or a bad check fails the whole file. "apply" and "revert" must be relative
// paths that stay inside the tweak's folder (no root, drive or ".."). Errors carry the record's
// name, the line and the column.
std::expected<CatalogFile, std::string> read_catalog_file(std::string_view text);
std::expected<ModuleFile, std::string> read_module_file(std::string_view text);

}  // namespace quorvant::tweaks
