// Running one tweak script: option variables, the registry backup, the hidden or interactive run
// with its output read line by line, the failure count and the Explorer restart.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tweaks/catalog.h"
#include "tweaks/explorer_restart.h"

namespace quorvant::tweaks {

struct RunOutcome {
  std::optional<std::string> backup;  // the registry backup folder, when one was made
  std::uint64_t failed = 0;           // output lines holding a failure marker
  std::int32_t code = -1;             // the script process's exit code; -1 when there was none
  std::vector<std::string> output;    // captured lines, prompts removed
};

// Runs the apply script, or the revert script when `action` is exactly "revert". Never fails:
// every failure is in the outcome. A script inside the unpacked tweak payload is checked against
// the payload's digest just before anything else (an altered one is unpacked again once); when it
// still does not match the run ends early with the reason and nothing is saved or started.
RunOutcome run_tweak_action(const Tweak& tweak, std::string_view action, const LineSink& sink,
                            const std::map<std::string, std::string>& opts);

// How long the output pipes are still read after the script's own process has ended: a program
// the script left running may hold them open forever.
inline constexpr int PIPE_GRACE_MS = 2000;

}  // namespace quorvant::tweaks
