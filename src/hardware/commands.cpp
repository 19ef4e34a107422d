#include "hardware/commands.h"

#include "core/json.h"
#include "hardware/fan_config.h"
#include "hardware/fans.h"
#include "hardware/gpu_stress.h"
#include "hardware/hwmon.h"
#include "hardware/oc.h"
#include "hardware/oc_settings.h"
#include "hardware/pawnio.h"
#include "hardware/sensors.h"
#include "hardware/soft_oc.h"
#include "shell/command.h"
#include "shell/edition.h"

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

CommandResult oc_info_command(const CommandArgs&) { return oc_info_body(); }

// These commands check their arguments before the edition guard.
std::expected<void, std::string> installed_after_args() { return shell::require_installed(); }

CommandResult oc_apply_command(const CommandArgs& args) {
  auto gpu = args.u32("gpu");
  if (!gpu) return std::unexpected(gpu.error());
  auto settings = args.record<OcSettings>("settings", read_oc_settings);
  if (!settings) return std::unexpected(settings.error());
  if (auto guard = installed_after_args(); !guard) return std::unexpected(guard.error());
  auto applied = oc_apply_body(*gpu, *settings, args.arrival());
  if (!applied) return std::unexpected(applied.error());
  return oc_settings_json(*applied);
}

CommandResult oc_reset_command(const CommandArgs& args) {
  auto gpu = args.u32("gpu");
  if (!gpu) return std::unexpected(gpu.error());
  if (auto guard = installed_after_args(); !guard) return std::unexpected(guard.error());
  if (auto reset = oc_reset_body(*gpu, args.arrival()); !reset) return std::unexpected(reset.error());
  return Json(nullptr);
}

CommandResult oc_profiles_save_command(const CommandArgs& args) {
  auto list = args.record<std::vector<Profile>>("list", read_profiles);
  if (!list) return std::unexpected(list.error());
  if (auto guard = installed_after_args(); !guard) return std::unexpected(guard.error());
  if (auto saved = save_oc_profiles(*list); !saved) return std::unexpected(saved.error());
  return Json(nullptr);
}

CommandResult gpu_list_command(const CommandArgs&) { return gpu_list_body(); }

CommandResult gpu_start_command(const CommandArgs& args) {
  GpuStressArgs run;
  auto adapter = args.optional_u32("adapter");
  if (!adapter) return std::unexpected(adapter.error());
  auto minutes = args.u64("minutes");
  if (!minutes) return std::unexpected(minutes.error());
  auto mode = args.text("mode");
  if (!mode) return std::unexpected(mode.error());
  auto load = args.u32("load");
  if (!load) return std::unexpected(load.error());
  auto vram = args.u32("vram");
  if (!vram) return std::unexpected(vram.error());
  return shell::null_or_error(gpu_start_body({*adapter, *minutes, *mode, *load, *vram}));
}

CommandResult gpu_stop_command(const CommandArgs&) {
  gpu_stop_body();
  return Json(nullptr);
}

CommandResult oc_soft_start_command(const CommandArgs& args) {
  auto gpu = args.u32("gpu");
  if (!gpu) return std::unexpected(gpu.error());
  auto secs = args.optional_record<std::uint64_t>("plan", read_soft_test_secs);
  if (!secs) return std::unexpected(secs.error());
  if (auto guard = installed_after_args(); !guard) return std::unexpected(guard.error());
  SoftPlan plan;
  plan.gpu = *gpu;
  plan.test_secs = secs->value_or(30);
  return shell::null_or_error(oc_soft_start_body(plan));
}

CommandResult oc_soft_stop_command(const CommandArgs&) {
  oc_soft_stop_body();
  return Json(nullptr);
}

CommandResult fans_info_command(const CommandArgs&) { return fans_info_body(); }

CommandResult fans_save_command(const CommandArgs& args) {
  auto config = args.record<FanConfig>("config", read_fan_config);
  if (!config) return std::unexpected(config.error());
  if (auto guard = installed_after_args(); !guard) return std::unexpected(guard.error());
  if (auto saved = save_fan_config(*config); !saved) return std::unexpected(saved.error());
  return Json(nullptr);
}

CommandResult fans_stop_command(const CommandArgs&) {
  if (auto stopped = fans_stop_body(); !stopped) return std::unexpected(stopped.error());
  return Json(nullptr);
}

// The build's release service and the system's trust store; the body repeats the edition guard.
CommandResult fans_install_pawnio_command(const CommandArgs&) {
  auto tag = fans_install_pawnio_body(shipped_pawnio_source());
  if (!tag) return std::unexpected(tag.error());
  return Json(*tag);
}

}  // namespace

void register_hardware_commands() {
  shell::register_command({"sensors", RunMode::sync, false, sensors_command});
  shell::register_command({"hw_set_dry", RunMode::sync, false, hw_set_dry_command});
  shell::register_command({"oc_info", RunMode::task, true, oc_info_command});
  shell::register_command({"oc_apply", RunMode::task, false, oc_apply_command});
  shell::register_command({"oc_reset", RunMode::task, false, oc_reset_command});
  shell::register_command({"oc_profiles_save", RunMode::sync, false, oc_profiles_save_command});
  shell::register_command({"fans_info", RunMode::task, true, fans_info_command});
  shell::register_command({"fans_save", RunMode::task, false, fans_save_command});
  shell::register_command({"fans_stop", RunMode::task, true, fans_stop_command});
  shell::register_command({"gpu_list", RunMode::task, false, gpu_list_command});
  shell::register_command({"gpu_start", RunMode::thread, false, gpu_start_command});
  shell::register_command({"gpu_stop", RunMode::sync, false, gpu_stop_command});
  shell::register_command({"oc_soft_start", RunMode::thread, false, oc_soft_start_command});
  shell::register_command({"oc_soft_stop", RunMode::sync, false, oc_soft_stop_command});
  shell::register_command({"fans_install_pawnio", RunMode::task, true, fans_install_pawnio_command});
}

}  // namespace quorvant::hardware
