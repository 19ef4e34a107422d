// One-shot queries of an engine script (driver_info, iso_langs, image_info, usb_list).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quorvant::deploy {

// A query's answer for one output line: nothing when the line does not decide.
using LineDecision = std::optional<std::expected<Json, std::string>>;
using DecideRule = std::function<LineDecision(std::string_view line)>;

// The lines of `bytes`: lossy UTF-8 (U+FFFD for each ill-formed subpart), split at "\n", one "\r"
// before it removed.
std::vector<std::string> output_lines(std::string_view bytes);

// Runs `command_text` through PowerShell to its end with both streams captured (standard error
// is drained but not read; the exit code is not looked at) and gives each output line to
// `decide` in order; the first deciding line is the answer. Without one: `prefix` followed by the
// whole decoded output trimmed. PowerShell that cannot start: the system's text. Blocks until
// PowerShell ends (run it on the blocking pool); safe on any thread.
std::expected<Json, std::string> run_one_shot(std::string_view command_text, const DecideRule& decide,
                                              std::string_view prefix);

}  // namespace quorvant::deploy
