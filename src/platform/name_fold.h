// How Windows tells names apart. The file system, the registry and the service manager compare
// names by one fold, and every check that protects a name or a path compares by this one too,
// never by a lower-casing or an ASCII comparison of its own: a name the check lets pass is then
// never one Windows opens as a protected one.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quorvant::platform {

// `name` (a file or folder name, a path's text, a registry key or value name, a service name) as
// Windows compares it: every character by its simple upper-case mapping, so "ı" and "i" are both
// "I", "ſ" and "s" both "S", "ключ" and "КЛЮЧ" the same. Thread-safe.
std::string fold_name(std::string_view name);

// True when Windows takes `a` and `b` for the same name: fold_name(a) == fold_name(b). Thread-safe.
bool same_name(std::string_view a, std::string_view b);

// Each of `names` as fold_name gives it: a list folded once, whose lookups fold only the name asked
// about (`set.contains(fold_name(name))`). Thread-safe.
std::unordered_set<std::string> fold_names(std::span<const std::string_view> names);

}  // namespace quorvant::platform
