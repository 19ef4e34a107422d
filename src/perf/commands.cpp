#include "perf/commands.h"

#include "core/json.h"
#include "perf/bench.h"
#include "perf/disk_mark.h"
#include "perf/fixed_drives.h"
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
  shell::register_command({"stress_drives", RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             return fixed_drives_json(list_fixed_drives());
                           }});
  // Not built yet (the frame-rate monitor and overlay, disk health, the stress test, the system
  // measurement).
  shell::placeholder::register_rows({
      {"disk_health", RunMode::task, Guard::none, {}},
      {"fps_config", RunMode::sync, Guard::none, {}},
      {"fps_overlay", RunMode::task, Guard::installed_first, {{"show", Arg::boolean}}},
      {"fps_overlay_layout", RunMode::task, Guard::none, {{"width", Arg::number}, {"height", Arg::number}}},
      {"fps_set_config", RunMode::sync, Guard::none, {{"config", Arg::record, check_fps_config}}},
      {"fps_start", RunMode::sync, Guard::installed_first, {}},
      {"fps_status", RunMode::task, Guard::installed_first, {}},
      {"fps_stop", RunMode::sync, Guard::none, {}},
      {"measure_system", RunMode::task, Guard::none, {}},
      {"stress_start", RunMode::thread, Guard::none,
       {{"cpu", Arg::boolean},
        {"ram", Arg::boolean},
        {"disk", Arg::boolean},
        {"minutes", Arg::u64},
        {"drive", Arg::text}}},
      {"stress_stop", RunMode::sync, Guard::none, {}},
  });
}

}  // namespace quorvant::perf
