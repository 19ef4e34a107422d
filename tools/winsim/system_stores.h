// Machine-root stores that only PowerShell cmdlets reveal: app packages, optional features,
// capabilities, and the scheduled tasks as Get-ScheduledTask lists them. A missing store reads as
// a fresh Windows 11 PC's content, which names everything the starter catalog checks.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winsim {

// Package names of the current user (Get-AppxPackage), sorted, unique.
std::vector<std::string> app_package_names();

// Removes the current user's packages whose name matches the wildcard `pattern` (any letter
// case); the names removed. Error: the system's text.
std::expected<std::vector<std::string>, std::string> remove_app_packages(std::string_view pattern);

// (feature name, state) as Get-WindowsOptionalFeature -Online lists them.
std::vector<std::pair<std::string, std::string>> optional_feature_states();

// (capability name, state) as Get-WindowsCapability -Online lists them.
std::vector<std::pair<std::string, std::string>> capability_states();

// Sets the state ("Enabled", "Disabled", "Installed", "NotPresent") of the optional feature or
// capability named `name` (any letter case). False when there is none of that name or the store
// cannot be written.
bool set_optional_feature_state(std::string_view name, std::string_view state);
bool set_capability_state(std::string_view name, std::string_view state);

// (task path + name, state) as Get-ScheduledTask lists them.
std::vector<std::pair<std::string, std::string>> scheduled_task_states();

}  // namespace winsim
