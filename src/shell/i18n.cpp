/*
 * Loads one language's translation file from the data root as JSON. Each failure on the way gives
 * null, so a caller cannot tell an unknown language from a missing data root.
 */
#include "shell/i18n.h"

#include "core/json.h"
#include "core/path_text.h"
#include "shell/json_file.h"

namespace quorvant::shell {

bool is_language_code(std::string_view lang) {
  if (lang.empty()) return false;
  for (char c : lang) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

Json load_i18n(std::string_view lang) { return load_i18n(lang, default_data_root_sources()); }

Json load_i18n(std::string_view lang, const DataRootSources& sources) {
  // Must come before the code becomes part of a path: "pt-BR" passes, while "../x" is refused at
  // its first dot.
  if (!is_language_code(lang)) return nullptr;
  auto root = resolve_data_root(sources);
  if (!root) return nullptr;
  std::string folder = core::join_path(core::join_path(*root, "tweaks"), "i18n");
  return read_json_file(core::join_path(folder, std::string(lang) + ".json")).value_or(nullptr);
}

}  // namespace quorvant::shell
