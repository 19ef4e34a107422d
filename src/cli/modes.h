// The mode handlers of the command-line mode. Each gets the arguments and returns its document
// or its error message; none writes the document itself.
#pragma once

#include "cli/document.h"
#include "cli/options.h"

namespace quorvant::cli {

using ModeHandler = ModeResult (*)(const CliArgs& args);

// --list: the Windows version, the elevation state and every tweak of the catalog.
ModeResult list_mode(const CliArgs& args);
// --check: the status of all tweaks or of the listed ones.
ModeResult check_mode(const CliArgs& args);
// --run: apply or revert one tweak.
ModeResult run_mode(const CliArgs& args);
// --profile and --level: apply the tweaks of a profile file and/or a preset level.
ModeResult plan_mode(const CliArgs& args);
// --disk-health, --update-check, --update-download, --net-probe.
ModeResult disk_health_mode(const CliArgs& args);
ModeResult update_check_mode(const CliArgs& args);
ModeResult update_download_mode(const CliArgs& args);
ModeResult net_probe_mode(const CliArgs& args);

}  // namespace quorvant::cli
