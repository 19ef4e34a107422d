// The current user's Store apps, listed by one PowerShell package script.
#pragma once

#include <string_view>
#include <vector>

#include "programs/program.h"

namespace quorvant::programs {

// The package script after the UTF-8 output prefix that shell::powershell_command puts in front.
extern const std::string_view PACKAGE_SCRIPT;

// The records that the package script's output gives: one JSON value (an array of package records,
// or a single one), each record with a non-blank string `n` and a string `f`; nothing when the
// output is not JSON. Thread-safe.
std::vector<Program> store_apps_from_output(std::string_view output);

// Runs the package script and reads its output; nothing when PowerShell cannot start or prints
// nothing usable. Thread-safe; blocks while PowerShell runs.
std::vector<Program> store_apps();

}  // namespace quorvant::programs
