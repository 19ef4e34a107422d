// What the run modes run: the options of --run, and the plan of --level and --profile (tweak ids
// with their options, each id once, in order).
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "tweaks/run_options.h"

namespace quorvant::cli {

using RunOptions = tweaks::RunOptions;

// The --opt pairs among `argv` (the program path included): every element after an "--opt" split
// at its first "=" (no "=": nothing); a later key replaces an earlier one.
RunOptions cli_run_options(std::span<const std::string> argv);

// One entry of a plan: a tweak id and its options.
struct PlannedEntry {
  std::string id;
  RunOptions options;
};
using Plan = std::vector<PlannedEntry>;

// Removes every entry with `id`.
void remove_planned_id(Plan& plan, std::string_view id);

// The string members of a profile entry's "opts" object.
RunOptions profile_options(const Json& opts);

// The entries of the preset level `level` ("id" equal to it, or "level" whose decimal text is it):
// every item up to that level number, each id once. Error: "нет уровня {level}".
std::expected<Plan, std::string> level_plan(const Json& presets, const std::string& level);

// Adds the entries of the profile file at `path` to `plan`: each replaces an earlier entry of
// its id and goes to the end; an element without a string "id" is left out. Errors: the file
// unreadable or not UTF-8, not JSON, no "tweaks" array.
std::expected<void, std::string> add_profile_entries(Plan& plan, const std::string& path);

}  // namespace quorvant::cli
