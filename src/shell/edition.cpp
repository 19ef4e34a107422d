/*
 * Tells callers which edition is running and whether an installed copy exists. install_info wraps
 * the disk probe of find_installed_copy in JSON, while require_installed decides from the linked
 * constant alone.
 */
#include "shell/edition.h"

#include "core/json.h"
#include "core/path_text.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace quorvant::shell {

InstallInfo find_installed_copy() {
  InstallInfo info{std::nullopt, EDITION.portable, EDITION.can_install};
  // In a 32-bit process on 64-bit Windows, ProgramFiles names the x86 folder and ProgramW6432 the
  // 64-bit one, so the latter goes first.
  for (const char* var : {"ProgramW6432", "ProgramFiles"}) {
    auto folder = platform::get_env(var);
    if (!folder) continue;
    std::string exe = core::join_path(core::join_path(*folder, "Quorvant"), "Quorvant.exe");
    if (platform::is_regular_file(exe)) {
      info.installed = exe;
      break;
    }
  }
  return info;
}

std::expected<void, std::string> require_installed() {
  if (EDITION.portable) return std::unexpected(INSTALLED_ONLY_MESSAGE);
  return {};
}

Json install_info() {
  InstallInfo info = find_installed_copy();
  return Json{{"portable", info.portable},
              {"canInstall", info.can_install},
              {"installed", core::optional_json(info.installed)}};
}

}  // namespace quorvant::shell
