#include "perf/commands.h"

#include "core/json.h"
#include "perf/bench.h"
#include "shell/command.h"

namespace quorvant::perf {

void register_perf_commands() {
  // A task: the dispatcher runs it on the blocking pool, which the run occupies for its length.
  shell::register_command({"run_benchmark", shell::RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             auto result = run_benchmark_body(command_bench_plan());
                             if (!result) return std::unexpected(result.error());
                             return bench_result_json(*result);
                           }});
}

}  // namespace quorvant::perf
