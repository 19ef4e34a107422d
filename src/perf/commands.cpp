#include "perf/commands.h"

#include "core/json.h"
#include "perf/bench.h"
#include "perf/disk_mark.h"
#include "perf/fixed_drives.h"
#include "shell/command.h"

namespace quorvant::perf {

void register_perf_commands() {
  // Tasks: the dispatcher runs them on the blocking pool, which a run occupies for its length.
  shell::register_command({"run_benchmark", shell::RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             auto result = run_benchmark_body(command_bench_plan());
                             if (!result) return std::unexpected(result.error());
                             return bench_result_json(*result);
                           }});
  shell::register_command({"disk_mark", shell::RunMode::task, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto drive = args.text("drive");
                             if (!drive) return std::unexpected(drive.error());
                             auto result = disk_mark_body(*drive, command_disk_mark_plan());
                             if (!result) return std::unexpected(result.error());
                             return disk_mark_result_json(*result);
                           }});
  shell::register_command({"stress_drives", shell::RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             return fixed_drives_json(list_fixed_drives());
                           }});
}

}  // namespace quorvant::perf
