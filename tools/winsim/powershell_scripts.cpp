/*
 * Holds two tables of function pointers, one for -Command text and one for -File contents, which
 * the PowerShell runner walks until an entry returns an exit code.
 */
#include "powershell_scripts.h"

#include "engine_host.h"

namespace winsim {

const std::vector<ScriptRecogniser>& powershell_scripts() {
  // An entry that returns a code ends the search, so later ones never see that script.
  static const std::vector<ScriptRecogniser> all = {
      start_process_runas,
      wait_process,
      system_state_snapshot,
      tweak_cmdlet,
      checkpoint_computer, restore_protection_state, switch_computer_restore,
      file_dialog,
      app_package_script,
      scheduled_task_actions,
      measure_system,
      disk_query,
      engine_script,
      service_list,
      authenticode_signature,
  };
  return all;
}

const std::vector<ScriptRecogniser>& powershell_files() {
  static const std::vector<ScriptRecogniser> all = {
      extract_icons_file,
      recycle_file,
  };
  return all;
}

}  // namespace winsim
