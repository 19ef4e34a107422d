// Machine-root stores that only PowerShell cmdlets reveal: app packages, optional features,
// capabilities, and the scheduled tasks as Get-ScheduledTask lists them. A missing store file
// is created with a plausible default machine's content.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace winsim {

// Package names of the current user (Get-AppxPackage), sorted, unique.
std::vector<std::string> app_package_names();

// (feature name, state) as Get-WindowsOptionalFeature -Online lists them.
std::vector<std::pair<std::string, std::string>> optional_feature_states();

// (capability name, state) as Get-WindowsCapability -Online lists them.
std::vector<std::pair<std::string, std::string>> capability_states();

// (task path + name, state) as Get-ScheduledTask lists them.
std::vector<std::pair<std::string, std::string>> scheduled_task_states();

}  // namespace winsim
