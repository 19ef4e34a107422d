#include "hardware/commands.h"

#include "core/json.h"
#include "hardware/hwmon.h"
#include "hardware/sensors.h"
#include "shell/command.h"

namespace quorvant::hardware {
namespace {

using shell::CommandArgs;
using shell::CommandResult;
using shell::RunMode;

CommandResult sensors_command(const CommandArgs&) { return fallback_readings_json(fallback_sensors()); }

CommandResult hw_set_dry_command(const CommandArgs& args) {
  auto on = args.boolean("on");
  if (!on) return std::unexpected(on.error());
  hw_set_dry(*on);
  return Json(nullptr);
}

}  // namespace

void register_hardware_commands() {
  shell::register_command({"sensors", RunMode::sync, false, sensors_command});
  shell::register_command({"hw_set_dry", RunMode::sync, false, hw_set_dry_command});
}

}  // namespace quorvant::hardware
