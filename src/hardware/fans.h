// The fan tool's commands: everything the fan view shows, and switching fan control off.
#pragma once

#include <expected>
#include <string>

#include "core/json_fwd.h"

namespace quorvant::hardware {

// {"available","error","pawnio","elevated","dry","temps","fans","controls","config"}: the
// companion's temperatures, fan speeds and fan controls (each with the target fan control drives
// it to), and the stored configuration. A companion that does not answer is reported, not failed.
Json fans_info_body();

// Switches fan control off: the worker hands its controls back, then fans.json is written with
// "enabled" false (whatever the stored profiles hold) and every software-driven control is
// handed back. Error: the write's.
std::expected<void, std::string> fans_stop_body();

}  // namespace quorvant::hardware
