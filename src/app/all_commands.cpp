/*
 * Runs the registration functions of eight subsystems in a fixed order, shell first, behind one
 * process-wide flag.
 */
#include "app/all_commands.h"

#include <mutex>

#include "deploy/commands.h"
#include "hardware/commands.h"
#include "perf/commands.h"
#include "programs/commands.h"
#include "remote/commands.h"
#include "shell/commands.h"
#include "tweaks/commands.h"
#include "updater/commands.h"

namespace quorvant::app {

void register_all_commands() {
  static std::once_flag once;
  // A caller arriving during the first run waits for it to finish. An exception leaves the flag
  // unset, so the next call starts over.
  std::call_once(once, [] {
    // One line per subsystem: each registers its own commands itself.
    shell::register_shell_commands();
    updater::register_updater_commands();
    tweaks::register_tweaks_commands();
    hardware::register_hardware_commands();
    perf::register_perf_commands();
    programs::register_programs_commands();
    deploy::register_deploy_commands();
    remote::register_remote_commands();
  });
}

}  // namespace quorvant::app
