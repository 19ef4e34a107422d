// The disk health report's storage query, answered from the machine's physical disks
// (platform/winsim/physical_disks.h) as Windows PowerShell 5.1 prints them: one compact array
// even for one disk, "[]" for none. The machine setting "diskQueryFault" breaks the answer:
// "text" (an error text in place of JSON), "truncated", "duplicateKey", "fractionalHours",
// "negativeHours", "number2p32" (a disk number of 2^32) or "trailingText".
#include <cstdio>
#include <string>

#include "core/json.h"
#include "platform/machine_settings.h"
#include "platform/winsim/device_health.h"
#include "platform/winsim/physical_disks.h"
#include "powershell_scripts.h"

namespace winsim {
namespace {

using quorvant::Json;
namespace core = quorvant::core;

// The product's text, kept here on its own so that a change to it is noticed.
constexpr std::string_view DISK_QUERY =
    "$r = @(Get-PhysicalDisk | Sort-Object { [int]$_.DeviceId } | ForEach-Object { "
    "$d = $_; $c = $null; "
    "try { $c = $d | Get-StorageReliabilityCounter -ErrorAction Stop } catch { $c = $null }; "
    "$l = @(Get-Partition -DiskNumber $d.DeviceId -ErrorAction SilentlyContinue | "
    "Where-Object { [int]$_.DriveLetter -gt 0 } | ForEach-Object { \"$($_.DriveLetter):\" }) -join ' '; "
    "$t = $null; $tm = $null; $h = $null; $w = $null; $y = $null; "
    "if ($c) { $t = $c.Temperature; $tm = $c.TemperatureMax; $h = $c.PowerOnHours; $w = $c.Wear; "
    "$y = $c.StartStopCycleCount }; "
    "[ordered]@{ number = [int]$d.DeviceId; model = \"$($d.FriendlyName)\".Trim(); "
    "serial = \"$($d.SerialNumber)\".Trim(); firmware = \"$($d.FirmwareVersion)\".Trim(); "
    "bus = \"$($d.BusType)\"; media = \"$($d.MediaType)\"; size = [double]$d.Size; "
    "health = \"$($d.HealthStatus)\"; letters = $l; temp = $t; tempMax = $tm; hours = $h; wear = $w; "
    "cycles = $y } }); "
    "ConvertTo-Json -Compress -Depth 3 -InputObject @($r)";

Json text_of(const Json& entry, const char* key) {
  return entry.contains(key) && entry[key].is_string() ? entry[key] : Json("");
}

Json counter(const Json& reliability, const char* key) {
  return reliability.is_object() && reliability.contains(key) ? reliability[key] : Json(nullptr);
}

// The listing's own text; a real device without one is judged from its SMART data, as Windows does.
Json health_of(const Json& e) {
  bool real = e.contains("device") && e["device"].is_object() && e["device"].contains("node");
  if (e.contains("health") || !real) return text_of(e, "health");
  return quorvant::platform::device_health_text(e["device"], text_of(e, "bus").get<std::string>());
}

// One disk as the script's ordered table prints it.
Json listed_disk(const Json& e) {
  Json reliability = e.contains("reliability") ? e["reliability"] : Json(nullptr);
  auto trimmed = [&](const char* key) {
    std::string s = text_of(e, key).get<std::string>();
    size_t b = s.find_first_not_of(" \t\r\n"), end = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, end - b + 1);
  };
  return Json{{"number", e.value("number", 0)},
              {"model", trimmed("model")},
              {"serial", trimmed("serial")},
              {"firmware", trimmed("firmware")},
              {"bus", text_of(e, "bus")},
              {"media", text_of(e, "media")},
              {"size", e.contains("size") && e["size"].is_number() ? e["size"] : Json(0)},
              {"health", health_of(e)},
              {"letters", text_of(e, "letters")},
              {"temp", counter(reliability, "temp")},
              {"tempMax", counter(reliability, "tempMax")},
              {"hours", counter(reliability, "hours")},
              {"wear", counter(reliability, "wear")},
              {"cycles", counter(reliability, "cycles")}};
}

// The answer text with the machine's fault applied.
std::string answer(Json disks, const std::string& fault) {
  if (fault == "text") return "Get-PhysicalDisk : Отказано в доступе.";
  if (!disks.empty()) {
    if (fault == "fractionalHours") disks[0]["hours"] = 12.5;
    if (fault == "negativeHours") disks[0]["hours"] = -3;
    if (fault == "number2p32") disks[0]["number"] = 4294967296ull;
  }
  std::string text = core::to_compact(disks);
  if (fault == "truncated") return text.substr(0, text.size() / 2);
  if (fault == "trailingText") return text + " WARNING: done";
  if (fault == "duplicateKey" && text.size() > 2) return "[{\"bus\":\"SATA\"," + text.substr(2);
  return text;
}

}  // namespace

std::optional<int> disk_query(std::string_view script) {
  if (script != DISK_QUERY) return std::nullopt;
  Json disks = Json::array();
  for (const Json& entry : quorvant::platform::physical_disks())
    if (entry.is_object()) disks.push_back(listed_disk(entry));
  std::string fault = quorvant::platform::machine_settings()->disk_query_fault;
  std::string text = answer(std::move(disks), fault) + "\r\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace winsim
