// The shell's own commands: edition facts, relaunch as administrator and the tray settings.
#pragma once

namespace quorvant::shell {

// Registers install_info, relaunch_as_admin, tray_get and tray_set with the dispatcher.
void register_shell_commands();

}  // namespace quorvant::shell
