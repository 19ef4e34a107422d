#include "platform/name_fold.h"

#include "core/text.h"

namespace quorvant::platform {

// The volume's and the registry's upper-case table is the simple Unicode upper-case mapping.
std::string fold_name(std::string_view name) { return core::upcase_name(name); }

bool same_name(std::string_view a, std::string_view b) { return fold_name(a) == fold_name(b); }

std::unordered_set<std::string> fold_names(std::span<const std::string_view> names) {
  std::unordered_set<std::string> out;
  for (std::string_view name : names) out.insert(fold_name(name));
  return out;
}

}  // namespace quorvant::platform
