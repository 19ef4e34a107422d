// The edition of this build (portable or installed) and the guard of installed-only commands.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/json_fwd.h"

namespace quorvant::shell {

struct EditionConstants {
  bool portable;
  bool can_install;
};
// Defined by the edition library the program links (quorvant_edition_portable or _installed).
extern const EditionConstants EDITION;

inline constexpr const char* INSTALLED_ONLY_MESSAGE = "Работает только в установленной версии Quorvant";

struct InstallInfo {
  std::optional<std::string> installed;  // path of an installed copy's executable
  bool portable;
  bool can_install;
};

// Looks up an installed copy afresh (ProgramW6432, then ProgramFiles) and adds the edition's constants.
InstallInfo find_installed_copy();

// Success in the installed edition; the edition message in the portable one.
std::expected<void, std::string> require_installed();

// The install_info reply: {"portable","canInstall","installed"} in this order.
Json install_info();

}  // namespace quorvant::shell
