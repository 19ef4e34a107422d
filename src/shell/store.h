// The page's key/value store: one JSON document per store name, kept in the data directory as
// "<name>.json". The only names are "bench" and "measures" (case-sensitive).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::shell {

// The stored value; null for an unknown name, a missing file or one that is not JSON.
Json read_store(std::string_view name);

// Replaces the stored value, written with a two-space indent. Errors: "неизвестное хранилище
// <name>" for an unknown name, the system's text for a failed write.
std::expected<void, std::string> write_store(std::string_view name, const Json& value);

}  // namespace quorvant::shell
