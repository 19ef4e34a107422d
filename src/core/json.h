// JSON values of the whole program and the strict reader every file reader starts from.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_fwd.h"

namespace quorvant::core {

enum class DuplicateKeys { reject, keep_last };

struct JsonReadOptions {
  DuplicateKeys duplicates = DuplicateKeys::reject;
};

// Parses `text` as one JSON document. A leading U+FEFF is skipped. Errors read
// "<label>: <message> at line L, column C" (1-based; columns count bytes).
std::expected<Json, std::string> parse_json_strict(std::string_view text, std::string_view label,
                                                   JsonReadOptions options = {});

// Line and column (1-based) of byte `offset` in `text`.
struct TextPosition {
  size_t line;
  size_t column;
};
TextPosition position_of(std::string_view text, size_t offset);

// Compact one-line form, as replies and JSON-lines files are written.
std::string to_compact(const Json& value);
// Two-space indented form, as the pretty-printed files are written.
std::string to_pretty(const Json& value);

}  // namespace quorvant::core
