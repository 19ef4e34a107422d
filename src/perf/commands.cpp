#include "perf/commands.h"

#include "core/json.h"
#include "perf/bench.h"
#include "perf/disk_health.h"
#include "perf/disk_mark.h"
#include "perf/fixed_drives.h"
#include "perf/fps.h"
#include "perf/fps_capture.h"
#include "perf/fps_config.h"
#include "perf/fps_overlay.h"
#include "perf/fps_settings.h"
#include "perf/fps_snapshot.h"
#include "shell/edition.h"
#include "perf/measure.h"
#include "perf/stress.h"
#include "shell/command.h"

namespace quorvant::perf {
namespace {

using shell::RunMode;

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
  shell::register_command({"fps_set_config", RunMode::sync, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto config = args.record<FpsConfig>("config", [](const Json& value) {
                               auto doc = core::JsonDocument::of(value);
                               return read_fps_config(doc, doc.root());
                             });
                             if (!config) return std::unexpected(config.error());
                             auto saved = fps_set_config(std::move(*config));
                             if (!saved) return std::unexpected(saved.error());
                             return fps_config_json(*saved);
                           }});
  // The argument first, then the edition: a malformed `show` is reported in either edition.
  shell::register_command({"fps_overlay", RunMode::task, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto show = args.boolean("show");
                             if (!show) return std::unexpected(show.error());
                             if (auto guard = shell::require_installed(); !guard) return std::unexpected(guard.error());
                             return shell::null_or_error(toggle_overlay_window(*show));
                           }});
  shell::register_command({"fps_overlay_layout", RunMode::task, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto width = args.number("width");
                             if (!width) return std::unexpected(width.error());
                             auto height = args.number("height");
                             if (!height) return std::unexpected(height.error());
                             return shell::null_or_error(place_overlay_window(*width, *height));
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
}

}  // namespace quorvant::perf
