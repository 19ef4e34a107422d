// Whole JSON documents kept in files: the page's own documents and the translation files.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::shell {

// The JSON value (of any kind) in the file at `path`, leading byte-order marks skipped and a
// repeated key keeping its last value; nothing when the file cannot be read or is not JSON.
std::optional<Json> read_json_file(std::string_view path);

// Writes `value` with a two-space indent and no line end after it, atomically, creating or
// replacing the file. Error: the system's text.
std::expected<void, std::string> write_pretty_json_file(std::string_view path, const Json& value);

}  // namespace quorvant::shell
