// The shell's own commands: edition facts, relaunch as administrator, the tray settings and the
// small system commands (dialogs, Explorer, data directory, Windows version, store, locale,
// translations).
#pragma once

namespace quorvant::shell {

// Registers install_info, relaunch_as_admin, tray_get, tray_set, pick_path, reveal, data_dir,
// system_info, read_store, write_store, locale_info and load_i18n with the dispatcher.
void register_shell_commands();

}  // namespace quorvant::shell
