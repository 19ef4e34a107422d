/*
 * Binds the page's command names to the functions that do the work. Each handler reads its
 * arguments, calls into the benchmark, disk, stress, system or frame-rate code, and turns the
 * outcome into JSON, null or an error. TRY leaves a handler at the first failure, so arguments are
 * checked before any work starts. The handlers capture nothing; whatever lasts between two
 * commands is held by the functions they call. register_perf_commands is the single entry and
 * registers the frame-rate commands too.
 */
#include "perf/commands.h"

#include "core/json.h"
#include "core/try.h"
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
  const bool cpu = TRY(args.boolean("cpu"));
  const bool ram = TRY(args.boolean("ram"));
  const bool disk = TRY(args.boolean("disk"));
  // The number of minutes and the drive are only read here; no range or existence check is made
  // before they go to stress_start_body.
  const std::uint64_t minutes = TRY(args.u64("minutes"));
  std::string drive = TRY(args.text("drive"));
  return StressOptions{cpu, ram, disk, minutes, std::move(drive)};
}

// The frame-rate monitor's commands; PresentMon's own failures reach the page through fps-tick.
void register_fps_commands() {
  shell::register_command({"fps_config", RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             return fps_config_json(load_fps_config());
                           }});
  // Replies null without waiting for a frame-rate figure; the page gets those from fps_status or
  // the tick events.
  shell::register_command({"fps_start", RunMode::sync, true, [](const shell::CommandArgs&) -> shell::CommandResult {
                             start_presentmon();
                             return nullptr;
                           }});
  // Polling takes a snapshot at the time of the call and writes it in the tick's JSON form.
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
                             // Two failures can end this handler: the record cannot be read, or
                             // fps_set_config refuses it. Nothing is set in the first case.
                             FpsConfig config = TRY(args.record<FpsConfig>("config", [](const Json& value) {
                               // Kept in a local variable because read_fps_config takes both the
                               // document and its root node.
                               auto doc = core::JsonDocument::of(value);
                               return read_fps_config(doc, doc.root());
                             }));
                             // The reply is the configuration that fps_set_config returns, not an
                             // echo of the argument, so the page should take its values from the
                             // reply.
                             return fps_config_json(TRY(fps_set_config(std::move(config))));
                           }});
  // The argument first, then the edition: a malformed `show` is reported in either edition.
  shell::register_command({"fps_overlay", RunMode::task, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             const bool show = TRY(args.boolean("show"));
                             TRY(shell::require_installed());
                             return shell::null_or_error(toggle_overlay_window(show));
                           }});
  shell::register_command({"fps_overlay_layout", RunMode::task, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             // Both sizes are read before the window is touched, so a bad height
                             // does not leave it placed by width alone.
                             const double width = TRY(args.number("width"));
                             const double height = TRY(args.number("height"));
                             return shell::null_or_error(place_overlay_window(width, height));
                           }});
}

}  // namespace

void register_perf_commands() {
  // Tasks: the dispatcher runs them on the blocking pool, which a run occupies for its length.
  shell::register_command({"run_benchmark", RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             // The plan is fetched on each call, so one set by
                             // set_command_bench_plan applies from the next run. The run itself
                             // may first wait for another to end.
                             return bench_result_json(TRY(run_benchmark_body(command_bench_plan())));
                           }});
  shell::register_command({"disk_mark", RunMode::task, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             const std::string drive = TRY(args.text("drive"));
                             // The plan is likewise fetched per call, and only after the drive
                             // argument has been read.
                             return disk_mark_result_json(TRY(disk_mark_body(drive, command_disk_mark_plan())));
                           }});
  shell::register_command({"disk_health", RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             // An error here means that the disk list could not be had; a single
                             // disk without device data still appears in the reply.
                             return disk_health_json(TRY(read_disk_health()));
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
                             // Options that cannot be read are reported before stress_start_body
                             // is called, so a bad request starts no worker.
                             return shell::null_or_error(stress_start_body(TRY(read_stress_options(args))));
                           }});
  shell::register_command({"stress_stop", RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             // Replies null whether or not a stress run was under way.
                             stress_stop();
                             return nullptr;
                           }});
  register_fps_commands();
}

}  // namespace quorvant::perf
