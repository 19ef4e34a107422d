// The catalog's translations: one JSON file per language in the data root's tweaks\i18n folder,
// handed to the page as they are.
#pragma once

#include <string_view>

#include "core/json_fwd.h"
#include "shell/data_root.h"

namespace quorvant::shell {

// Whether `lang` may name a translation file: not empty, ASCII letters, digits and "-" only
// (so it cannot leave the i18n folder).
bool is_language_code(std::string_view lang);

// The translation file of `lang` ("<lang>.json"), leading byte-order marks skipped; null for a
// code that is not a language code, no data root, no file or text that is not JSON.
Json load_i18n(std::string_view lang);
Json load_i18n(std::string_view lang, const DataRootSources& sources);

}  // namespace quorvant::shell
