// The startup page's service list: Win32_Service's Name, DisplayName, StartMode, State, PathName and
// DelayedAutoStart as ConvertTo-Json -Compress prints them, from the services' registry keys and
// their running state. machine.json "serviceListOutput": "notJson", "bom" or "empty" for faults.
#include <cstdio>

#include "core/json.h"
#include "core/text.h"
#include "machine/services.h"
#include "platform/env.h"
#include "platform/machine_settings.h"
#include "platform/registry.h"
#include "powershell_scripts.h"

namespace winsim {
namespace {

using quorvant::Json;
namespace platform = quorvant::platform;

// Answers the service list script with one JSON record per service, joining the listed state and
// start settings with texts read from each service's registry key. Only the exact script is
// accepted, and the fault mode is looked at before services are listed. A text that cannot be read
// becomes null, so its service still appears.
constexpr std::string_view SCRIPT =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Get-CimInstance Win32_Service | Select-Object "
    "Name,DisplayName,StartMode,State,PathName,DelayedAutoStart | ConvertTo-Json -Compress";

// Translates the registry's Start number; a value above 4 gives "Unknown".
const char* start_mode(std::uint32_t start) {
  switch (start) {
    case 0: return "Boot";
    case 1: return "System";
    case 2: return "Auto";
    case 3: return "Manual";
    case 4: return "Disabled";
  }
  return "Unknown";
}

Json text_value(const platform::RegKey& key, std::string_view name, bool expand) {
  auto value = key.value(name);
  auto text = value ? platform::reg_value_text(*value) : std::nullopt;
  // A missing value and one that is not text both end as null, which keeps them apart from an
  // empty string.
  if (!text) return Json();
  return expand ? quorvant::platform::expand_environment_strings(*text) : *text;
}

Json service_record(const ServiceInfo& s) {
  // The key may fail to open; the record is then built from s alone, with null for both registry
  // texts.
  auto key = platform::reg_open(platform::RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\" + s.name);
  Json out = Json::object();
  out["Name"] = s.name;
  out["DisplayName"] = key ? text_value(*key, "DisplayName", false) : Json();
  out["StartMode"] = start_mode(s.start);
  out["State"] = s.running ? "Running" : "Stopped";
  // Only this text has its variables expanded; DisplayName is passed on as stored.
  out["PathName"] = key ? text_value(*key, "ImagePath", true) : Json();
  out["DelayedAutoStart"] = s.delayed;
  return out;
}

}  // namespace

std::optional<int> service_list(std::string_view script) {
  if (script != SCRIPT) return std::nullopt;
  std::string mode = platform::machine_settings()->service_list_output;
  if (mode == "empty") return 0;
  std::string text;
  if (mode == "notJson") {
    text = "Get-CimInstance : Access denied \r\n";
  } else {
    Json all = Json::array();
    for (const ServiceInfo& s : list_services()) all.push_back(service_record(s));
    // Piped into ConvertTo-Json, a single service prints as a bare object, not as an array of one.
    // The byte order mark, when asked for, comes before the JSON.
    text = (mode == "bom" ? "\xEF\xBB\xBF" : "") + quorvant::core::to_compact(all.size() == 1 ? all[0] : all) + "\r\n";
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace winsim
