// JSON values of the whole program and the strict reader every file reader starts from.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_fwd.h"

namespace quorvant::core {

enum class DuplicateKeys { reject, keep_last };

// How deep arrays and objects may nest in JSON read from outside the process: deeper text is
// refused, so that no reader or later conversion recurses without bound.
inline constexpr size_t MAX_JSON_DEPTH = 64;

// A key that appeared more than once in one object: the object's JSON pointer ("" for the
// top level, else "/a/0/b" with "~" and "/" escaped as RFC 6901 says) and the key.
struct RepeatedKey {
  std::string object;
  std::string key;
};

struct JsonReadOptions {
  DuplicateKeys duplicates = DuplicateKeys::reject;
  // With keep_last: when set, receives every repeated key in the order they were read.
  std::vector<RepeatedKey>* repeated = nullptr;
  // Arrays and objects nested deeper than this are refused ("recursion limit exceeded"); 0: no limit.
  size_t max_depth = MAX_JSON_DEPTH;
};

// `key` as one JSON pointer segment ("~" as "~0", "/" as "~1").
std::string json_pointer_segment(std::string_view key);

// Parses `text` as one JSON document in time linear in its size; only whitespace may follow
// it; nesting past options.max_depth (64 by default) is refused. A leading U+FEFF is skipped. Errors read "<label>: <message> at line L, column C" (1-based; columns count bytes),
// or "<message> at line L, column C" when `label` is empty.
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
// Compact form with every object's keys in ascending byte order, as peers exchange messages.
// Error: the writer's text (a string that is not valid UTF-8).
std::expected<std::string, std::string> to_compact_sorted(const Json& value);
// Two-space indented form, as the pretty-printed files are written.
std::string to_pretty(const Json& value);

// A copy of `value` with the keys of every object, at any depth, in ascending byte order.
Json with_sorted_keys(const Json& value);

// `number` as a JSON number, or null when it is not finite (NaN, infinities).
Json finite_or_null(double number);

// The value, or null when there is none.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace quorvant::core
