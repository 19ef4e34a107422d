// Auto-start services: the list from PowerShell's Win32_Service, switching one to manual start
// with sc.exe and back, and the file of start modes the program changed so each change can be undone.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace quorvant::programs {

struct ServiceRow {
  std::string name;
  std::string display;
  std::string path;
  std::string start;  // "auto", "delayed-auto", "manual", "disabled" or "other"
  bool running = false;
  bool system = false;
  bool is_protected = false;  // "protected"
  bool changed = false;

  bool operator==(const ServiceRow&) const = default;
};

// {"name", "display", "path", "start", "running", "system", "protected", "changed"} in this order.
Json service_row_json(const ServiceRow& row);

// The start mode of a Win32_Service record's StartMode and DelayedAutoStart.
std::string service_start_of(const Json& start_mode, const Json& delayed);

// Name -> the mode it had before the program switched it to manual: "auto", "delayed-auto",
// "manual" or "disabled", so that switching back puts back exactly that.
// Names compare as Windows compares service names (platform::fold_name).
struct SameServiceName {
  bool operator()(const std::string& a, const std::string& b) const;
};
using ChangedServices = std::map<std::string, std::string, SameServiceName>;

// startup_services.json in the data directory.
std::string changed_services_path();

// The map in startup_services.json; missing, unreadable or malformed gives an empty map.
ChangedServices load_changed_services();

// Every record of `output` of the service-list script as a row, in PowerShell's order. Error: the
// JSON reader's text. Thread-safe.
std::expected<std::vector<ServiceRow>, std::string> all_service_rows(std::string_view output,
                                                                    const ChangedServices& changed);

// The rows from `output` of the service-list script: auto-start services (per-user instances only
// when changed) and changed ones, sorted stably by lower-cased display name. Error: the JSON
// reader's text. Thread-safe.
std::expected<std::vector<ServiceRow>, std::string> service_rows(std::string_view output, const ChangedServices& changed);

// Runs the service-list script and reads its rows. Error: PowerShell's start failure or the JSON
// reader's text. Blocks while PowerShell runs.
std::expected<std::vector<ServiceRow>, std::string> list_services();

// Switches `name` to manual start (remembering the mode it had, unless it is manual through an
// earlier switch whose mode is remembered already) or back to what was remembered ("auto" when
// nothing was), keyed by `name` as given. Drivers and services of start type 0 or 1
// are refused. The map is written before sc.exe runs and written back when it fails.
// Errors: "эта служба нужна для работы Windows", the driver refusal, "sc config вернул код N",
// the system's text.
// Calls are serialised.
std::expected<void, std::string> startup_set_service_body(std::string_view name, bool manual);

}  // namespace quorvant::programs
