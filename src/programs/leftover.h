// One thing a program left behind, as the scan offers it and the cleaning takes it back.
#pragma once

#include <expected>
#include <string>

#include "core/json_fwd.h"

namespace quorvant::programs {

struct Leftover {
  std::string kind;  // "folder", "file", "regkey", "regvalue", "service" or "task" (others are kept as given)
  std::string path;
  std::string what;
  bool checked = true;

  bool operator==(const Leftover&) const = default;
};

// {"kind", "path", "what", "checked"} in this order.
Json leftover_json(const Leftover& item);

// Reads an item argument: all four keys, three strings and a boolean; unknown keys ignored.
// Error: the reader's inner message naming "struct Leftover". Thread-safe.
std::expected<Leftover, std::string> read_leftover(const Json& value);

}  // namespace quorvant::programs
