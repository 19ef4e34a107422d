// JSON as peers exchange it: written compactly with sorted keys straight from the value, and read
// in one pass over the received bytes. Both avoid the copies and per-byte buffers of the general
// reader and writer, so that megabyte messages cost little more than a copy.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::core {

// Appends the compact form of `value` to `out`, the keys of every object in ascending byte order,
// exactly as to_compact_sorted writes it, without copying the value. Error: the writer's text (a
// string that is not valid UTF-8); `out` then holds part of the text. Reentrant.
std::expected<void, std::string> append_compact_sorted(const Json& value, std::string& out);

// Appends `value` as the library's writer indents it by `indent` spaces per level (dump(indent)
// of a value whose objects keep their members sorted), the keys of every object in ascending byte
// order, without copying the value. Errors and reentrancy as append_compact_sorted.
std::expected<void, std::string> append_pretty_sorted(const Json& value, int indent, std::string& out);

// Parses `text` as one JSON document (RFC 8259; a leading U+FEFF is skipped, only whitespace may
// follow): the same values parse_json_strict gives, a repeated key keeping its last value in the
// place of its last occurrence. Nesting past `max_depth` (0: no limit) is refused with "recursion
// limit exceeded". Error: "<what> at line L, column C". Linear in the text; reentrant.
std::expected<Json, std::string> parse_json_wire(std::string_view text, size_t max_depth);

}  // namespace quorvant::core
