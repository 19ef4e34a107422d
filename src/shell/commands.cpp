#include "shell/commands.h"

#include "shell/command.h"
#include "shell/edition.h"
#include "shell/elevation.h"
#include "shell/tray_settings.h"

namespace quorvant::shell {

void register_shell_commands() {
  register_command({"install_info", RunMode::sync, false, [](const CommandArgs&) -> CommandResult {
                      return install_info();
                    }});
  register_command({"relaunch_as_admin", RunMode::sync, false, [](const CommandArgs&) -> CommandResult {
                      return relaunch_as_admin();
                    }});
  register_command({"tray_get", RunMode::sync, false, [](const CommandArgs&) -> CommandResult {
                      return Json(KEEP_IN_TRAY.load());
                    }});
  register_command({"tray_set", RunMode::sync, false, [](const CommandArgs& args) -> CommandResult {
                      auto on = args.boolean("on");
                      if (!on) return std::unexpected(on.error());
                      if (auto written = set_keep_in_tray(*on); !written) return std::unexpected(written.error());
                      return Json(nullptr);
                    }});
}

}  // namespace quorvant::shell
