// Tool failures the machine root asks for, for tests of what callers do when a tool fails.
#pragma once

#include <optional>

#include "tool.h"

namespace winsim {

// machine.json "toolFailures": [{"tool": "sc.exe", "contains": "FooSvc", "exitCode": 1060}, ...]:
// the exit code of the first entry whose tool is `call.tool` and whose text the command line holds
// (ASCII case ignored); such a call does nothing else. The entry's optional "output" goes to
// standard output as it is (what the real tool would have said); without it a line on standard
// error names the machine root as the cause.
std::optional<int> forced_failure(const Invocation& call);

}  // namespace winsim
