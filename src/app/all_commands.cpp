#include "app/all_commands.h"

#include <mutex>

#include "app/pending/pending.h"
#include "hardware/commands.h"
#include "perf/commands.h"
#include "programs/commands.h"
#include "remote/commands.h"
#include "shell/commands.h"
#include "shell/updater_commands.h"
#include "tweaks/commands.h"

namespace quorvant::app {

void register_all_commands() {
  static std::once_flag once;
  std::call_once(once, [] {
    // One line per subsystem: <subsystem>::register_<subsystem>_commands().
    shell::register_shell_commands();
    shell::register_updater_commands();
    hardware::register_hardware_commands();
    perf::register_perf_commands();
    programs::register_programs_commands();
    tweaks::register_tweaks_commands();
    remote::register_remote_commands();
    // Stand-ins for the commands whose owners have not landed yet; keep them last.
    pending::register_pending_hardware();
    pending::register_pending_perf();
    pending::register_pending_programs();
    pending::register_pending_deploy();
    pending::register_pending_remote();
  });
}

}  // namespace quorvant::app
