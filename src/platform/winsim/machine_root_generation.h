// A cheap staleness test for caches of paths under the machine root.
#pragma once

namespace quorvant::platform {

// Changes with every resolve_machine_root(). Thread-safe.
unsigned machine_root_generation();

}  // namespace quorvant::platform
