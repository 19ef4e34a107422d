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

// One app package of the current user as Get-AppxPackage lists it. The store (system/appx.json)
// holds these records; a bare name there stands for a Store-signed main package of that name.
struct AppPackage {
  std::string name;
  std::string full_name;    // PackageFullName
  std::string family_name;  // PackageFamilyName
  std::string publisher;    // "CN=..."
  std::string version;
  bool is_framework = false;
  bool non_removable = false;
  std::string signature_kind = "Store";  // "Store", "System", "Developer", ...
  std::string package_type = "Main";     // "Main", "Framework", "Resource", "Bundle"
};

// One app of the Start menu (Get-StartApps; system/startapps.json).
struct StartApp {
  std::string app_id;  // "<family name>!App"
  std::string name;
};

// The current user's packages in store order.
std::vector<AppPackage> app_packages();
std::vector<StartApp> start_apps();

// Package names of the current user (Get-AppxPackage), sorted, unique.
std::vector<std::string> app_package_names();

// Removes the current user's packages whose name matches the wildcard `pattern` (any letter
// case); the names removed. Error: the system's text.
std::expected<std::vector<std::string>, std::string> remove_app_packages(std::string_view pattern);

// Removes the package whose full name is `full_name` (any letter case); false when there is none.
// Error: the system's text.
std::expected<bool, std::string> remove_app_package(std::string_view full_name);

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
