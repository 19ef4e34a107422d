#include "perf/commands.h"

#include "core/json.h"
#include "perf/bench.h"
#include "perf/disk_health.h"
#include "perf/disk_mark.h"
#include "perf/fixed_drives.h"
#include "perf/fps.h"
#include "perf/fps_capture.h"
#include "perf/fps_config.h"
#include "perf/fps_snapshot.h"
#include "perf/measure.h"
#include "perf/stress.h"
#include "shell/command.h"
#include "shell/placeholder.h"

namespace quorvant::perf {
namespace {

using shell::RunMode;
using shell::placeholder::Arg;
using shell::placeholder::Field;
using shell::placeholder::Guard;
using shell::placeholder::Presence;

std::expected<void, std::string> check_fps_config(const Json& value) {
  return shell::placeholder::check_record(value, "FpsConfig",
                                          {{"metrics", Field::texts, Presence::required},
                                           {"corner", Field::text, Presence::required},
                                           {"scale", Field::number, Presence::required},
                                           {"opacity", Field::number, Presence::required},
                                           {"hotkey", Field::text, Presence::required},
                                           {"csv", Field::boolean, Presence::required},
                                           {"seen", Field::texts, Presence::defaulted}});
}

// All five keys are required, read in this order; the first failure is the reply.
std::expected<StressOptions, std::string> read_stress_options(const shell::CommandArgs& args) {
  auto cpu = args.boolean("cpu");
  if (!cpu) return std::unexpected(cpu.error());
  auto ram = args.boolean("ram");
  if (!ram) return std::unexpected(ram.error());
  auto disk = args.boolean("disk");
  if (!disk) return std::unexpected(disk.error());
  auto minutes = args.u64("minutes");
  if (!minutes) return std::unexpected(minutes.error());
  auto drive = args.text("drive");
  if (!drive) return std::unexpected(drive.error());
  return StressOptions{*cpu, *ram, *disk, *minutes, *drive};
}

// The frame-rate monitor's commands; PresentMon's own failures reach the page through fps-tick.
void register_fps_commands() {
  shell::register_command({"fps_config", RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             return fps_config_json(load_fps_config());
                           }});
  shell::register_command({"fps_start", RunMode::sync, true, [](const shell::CommandArgs&) -> shell::CommandResult {
                             start_presentmon();
                             return nullptr;
                           }});
  shell::register_command({"fps_status", RunMode::task, true,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             return fps_tick_json(fps_snapshot());
                           }});
  shell::register_command({"fps_stop", RunMode::sync, false, [](const shell::CommandArgs&) -> shell::CommandResult {
                             fps_shutdown();
                             return nullptr;
                           }});
}

}  // namespace

void register_perf_commands() {
  // Tasks: the dispatcher runs them on the blocking pool, which a run occupies for its length.
  shell::register_command({"run_benchmark", RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             auto result = run_benchmark_body(command_bench_plan());
                             if (!result) return std::unexpected(result.error());
                             return bench_result_json(*result);
                           }});
  shell::register_command({"disk_mark", RunMode::task, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto drive = args.text("drive");
                             if (!drive) return std::unexpected(drive.error());
                             auto result = disk_mark_body(*drive, command_disk_mark_plan());
                             if (!result) return std::unexpected(result.error());
                             return disk_mark_result_json(*result);
                           }});
  shell::register_command({"disk_health", RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             auto disks = read_disk_health();
                             if (!disks) return std::unexpected(disks.error());
                             return disk_health_json(*disks);
                           }});
  shell::register_command({"stress_drives", RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             return fixed_drives_json(list_fixed_drives());
                           }});
  shell::register_command({"measure_system", RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult { return measure_system_body(); }});
  // Answers at once: the workers and the monitor run on threads of their own.
  shell::register_command({"stress_start", RunMode::thread, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto options = read_stress_options(args);
                             if (!options) return std::unexpected(options.error());
                             return shell::null_or_error(stress_start_body(*options));
                           }});
  shell::register_command({"stress_stop", RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             stress_stop();
                             return nullptr;
                           }});
  register_fps_commands();
  // Not built yet (the frame-rate overlay and its settings).
  shell::placeholder::register_rows({
      {"fps_overlay", RunMode::task, Guard::installed_first, {{"show", Arg::boolean}}},
      {"fps_overlay_layout", RunMode::task, Guard::none, {{"width", Arg::number}, {"height", Arg::number}}},
      {"fps_set_config", RunMode::sync, Guard::none, {{"config", Arg::record, check_fps_config}}},
  });
}

}  // namespace quorvant::perf
