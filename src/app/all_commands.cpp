#include "app/all_commands.h"

#include <mutex>

#include "hardware/commands.h"
#include "shell/updater_commands.h"

namespace quorvant::app {

void register_all_commands() {
  static std::once_flag once;
  std::call_once(once, [] {
    // One line per subsystem: <subsystem>::register_<subsystem>_commands();
    shell::register_updater_commands();
    hardware::register_hardware_commands();
  });
}

}  // namespace quorvant::app
