#include "tweaks/commands.h"

#include "shell/command.h"
#include "tweaks/app_state.h"
#include "tweaks/load_catalog.h"

namespace quorvant::tweaks {

void register_tweaks_commands() {
  shell::register_command({"load_catalog", shell::RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult { return load_catalog(app_state()); }});
}

}  // namespace quorvant::tweaks
