/*
 * Reads two text values from one registry key of the current user, with empty strings as fallback.
 */
#include "shell/locale_info.h"

#include "platform/registry.h"

namespace quorvant::shell {

LocaleInfo locale_info() {
  auto key = platform::reg_open(platform::RegRoot::current_user, "Control Panel\\International\\Geo");
  if (!key) return {};
  return {key->text("Nation").value_or(""), key->text("Name").value_or("")};
}

}  // namespace quorvant::shell
