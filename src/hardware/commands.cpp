/*
 * Binds the page's hardware commands to the functions that do the work. A handler reads the
 * arguments it takes by name, runs the edition guard where it has one of its own, calls the body
 * and turns the outcome into JSON or an error text. A failed TRY leaves the handler at once, so
 * the body is not reached with a malformed argument. The handlers keep no state here;
 * register_hardware_commands has to run before the dispatcher can find them.
 */
#include "hardware/commands.h"

#include "core/json.h"
#include "core/try.h"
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
  auto on = TRY(args.boolean("on"));
  // Reached only with a valid boolean, so a bad call leaves the mode as it was.
  hw_set_dry(on);
  return Json(nullptr);
}

CommandResult oc_info_command(const CommandArgs&) { return oc_info_body(); }

// These commands check their arguments before the edition guard.
std::expected<void, std::string> installed_after_args() { return shell::require_installed(); }

CommandResult oc_apply_command(const CommandArgs& args) {
  auto gpu = TRY(args.u32("gpu"));
  auto settings = TRY(args.record<OcSettings>("settings", read_oc_settings));
  // With both a malformed argument and a portable copy, the argument's error is the one returned.
  TRY(installed_after_args());
  auto applied = TRY(oc_apply_body(gpu, settings, args.arrival()));
  // The reply is built from what oc_apply_body returned, not from the requested settings.
  return oc_settings_json(applied);
}

CommandResult oc_reset_command(const CommandArgs& args) {
  auto gpu = TRY(args.u32("gpu"));
  TRY(installed_after_args());
  TRY(oc_reset_body(gpu, args.arrival()));
  return Json(nullptr);
}

CommandResult oc_profiles_save_command(const CommandArgs& args) {
  auto list = TRY(args.record<std::vector<Profile>>("list", read_profiles));
  // Placed before the save so that a refused edition writes nothing.
  TRY(installed_after_args());
  TRY(save_oc_profiles(list));
  return Json(nullptr);
}

CommandResult gpu_list_command(const CommandArgs&) { return gpu_list_body(); }

CommandResult gpu_start_command(const CommandArgs& args) {
  GpuStressArgs run;
  auto adapter = TRY(args.optional_u32("adapter"));
  auto minutes = TRY(args.u64("minutes"));
  auto mode = TRY(args.text("mode"));
  auto load = TRY(args.u32("load"));
  auto vram = TRY(args.u32("vram"));
  // The braces fill the fields by position, so this order has to follow their declaration. An
  // absent adapter is passed on as an empty optional rather than as 0, which would be a value of
  // its own.
  return shell::null_or_error(gpu_start_body({adapter, minutes, mode, load, vram}));
}

CommandResult gpu_stop_command(const CommandArgs&) {
  gpu_stop_body();
  return Json(nullptr);
}

CommandResult oc_soft_start_command(const CommandArgs& args) {
  const std::uint32_t gpu = TRY(args.u32("gpu"));
  auto secs = TRY(args.optional_record<std::uint64_t>("plan", read_soft_test_secs));
  TRY(installed_after_args());
  SoftPlan plan;
  plan.gpu = gpu;
  // Without a plan test_secs is 30; a plan that is present but malformed has already returned its
  // error above.
  plan.test_secs = secs.value_or(30);
  return shell::null_or_error(oc_soft_start_body(plan));
}

CommandResult oc_soft_stop_command(const CommandArgs&) {
  oc_soft_stop_body();
  return Json(nullptr);
}

CommandResult fans_info_command(const CommandArgs&) { return fans_info_body(); }

CommandResult fans_save_command(const CommandArgs& args) {
  auto config = TRY(args.record<FanConfig>("config", read_fan_config));
  TRY(installed_after_args());
  TRY(save_fan_config(config));
  return Json(nullptr);
}

CommandResult fans_stop_command(const CommandArgs&) {
  TRY(fans_stop_body());
  return Json(nullptr);
}

// The build's release service and the system's trust store; the body repeats the edition guard.
CommandResult fans_install_pawnio_command(const CommandArgs&) {
  auto tag = TRY(fans_install_pawnio_body(shipped_pawnio_source()));
  return Json(tag);
}

}  // namespace

void register_hardware_commands() {
  // Commands that call installed_after_args themselves are registered with false; the four
  // registered with true take no arguments, so for them there is no argument error to put first.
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
