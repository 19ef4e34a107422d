// The performance and disk diagnostics commands for the page.
#pragma once

namespace quorvant::perf {

// Registers the commands of performance and disk diagnostics with the dispatcher.
void register_perf_commands();

}  // namespace quorvant::perf
