#include "platform/name_fold.h"

#include "core/text.h"

namespace quorvant::platform {

// The volume's and the registry's upper-case table is the simple Unicode upper-case mapping.
std::string fold_name(std::string_view name) { return core::upcase_name(name); }

bool same_name(std::string_view a, std::string_view b) { return fold_name(a) == fold_name(b); }

}  // namespace quorvant::platform
