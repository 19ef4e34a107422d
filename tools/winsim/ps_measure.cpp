// The system measurement's script: answered from this machine where Linux has the figure (memory,
// processes, processor load) and from the machine root where only Windows has it (services, Run
// keys, Startup folders, the boot record).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "core/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine_settings.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "machine/services.h"
#include "powershell_scripts.h"

namespace winsim {
namespace {

namespace platform = quorvant::platform;
using quorvant::Json;

// The product's script, byte for byte: a change there must show here.
constexpr std::string_view SCRIPT =
    "$os = Get-CimInstance Win32_OperatingSystem\n"
    "$samples = @()\n"
    "for ($i = 0; $i -lt 5; $i++) {\n"
    "  $samples += (Get-CimInstance Win32_PerfFormattedData_PerfOS_Processor -Filter \"Name='_Total'\").PercentProcessorTime\n"
    "  Start-Sleep -Milliseconds 900\n"
    "}\n"
    "$startup = 0\n"
    "foreach ($key in @('HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run', "
    "'HKCU:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run', "
    "'HKLM:\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run')) {\n"
    "  $values = Get-ItemProperty -Path $key\n"
    "  if ($values) { $startup += @($values.PSObject.Properties | Where-Object { $_.Name -notlike 'PS*' }).Count }\n"
    "}\n"
    "foreach ($folder in @(\"$env:APPDATA\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\", "
    "\"$env:ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\")) {\n"
    "  if (Test-Path -LiteralPath $folder) { $startup += @(Get-ChildItem -LiteralPath $folder -File | "
    "Where-Object { $_.Name -ne 'desktop.ini' }).Count }\n"
    "}\n"
    "$bootMs = $null\n"
    "$bootEvent = Get-WinEvent -FilterHashtable @{ LogName = 'Microsoft-Windows-Diagnostics-Performance/Operational'; "
    "Id = 100 } -MaxEvents 1\n"
    "if ($bootEvent) {\n"
    "  $xml = [xml]$bootEvent.ToXml()\n"
    "  $bootMs = [int64](($xml.Event.EventData.Data | Where-Object { $_.Name -eq 'BootTime' }).'#text')\n"
    "}\n"
    "[ordered]@{\n"
    "  ramUsedGb = [math]::Round(($os.TotalVisibleMemorySize - $os.FreePhysicalMemory) / 1048576, 2)\n"
    "  ramTotalGb = [math]::Round($os.TotalVisibleMemorySize / 1048576, 1)\n"
    "  processes = @(Get-Process).Count\n"
    "  services = @(Get-Service | Where-Object { $_.Status -eq 'Running' }).Count\n"
    "  startup = $startup\n"
    "  cpuIdle = [math]::Round(($samples | Measure-Object -Average).Average, 1)\n"
    "  bootMs = $bootMs\n"
    "} | ConvertTo-Json -Compress\n";

// Serves both roots. The script's WOW6432Node path is reached through the 32-bit registry view
// instead of being spelled out.
constexpr const char* RUN_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Begins with a backslash because it is appended straight to the variable's value, and stops above
// Startup, which is searched for by name.
constexpr const char* PROGRAMS_FOLDER = "\\Microsoft\\Windows\\Start Menu\\Programs";

// [math]::Round: to the nearest, halves to even.
double round_to(double value, int digits) {
  // With two digits, 7.125 becomes 712.5, then 712, giving 7.12, while 7.375 becomes 737.5, then
  // 738, giving 7.38. nearbyint follows the current rounding mode, and the default one sends
  // halves to even.
  double scale = std::pow(10.0, digits);
  return std::nearbyint(value * scale) / scale;
}

// Folds ASCII letters only and does not depend on the locale; other bytes pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The busy share of five intervals of `pause_ms`, as the formatted counter reports it.
double mean_busy_percent(int pause_ms) {
  double sum = 0;
  // Five intervals need six readings, so the first is taken before the loop.
  auto before = platform::system_times();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    auto after = platform::system_times();
    // The counters are running totals, so only differences matter. Requiring growth keeps the
    // divisor above zero. An interval with a failed reading or no growth adds nothing to the sum.
    if (before && after && after->kernel + after->user > before->kernel + before->user) {
      double total = static_cast<double>(after->kernel + after->user - before->kernel - before->user);
      // Kernel time is treated as including idle time: if kernel grows by 900, user by 100 and
      // idle by 750, the total is 1000 and the busy share 25 percent.
      double idle = static_cast<double>(after->idle - before->idle);
      // Clamped because an idle difference larger than the total would give a negative share.
      sum += std::max(0.0,  (1.0 - idle / total) * 100.0);
    }
    // A failed reading is carried over too, so the interval after it is skipped as well.
    before = after;
  }
  // The divisor stays 5 even when intervals were skipped, so those count as 0 percent busy.
  return sum / 5;
}

std::uint64_t run_values(platform::RegRoot root, platform::RegView view) {
  auto key = platform::reg_open(root, RUN_KEY, platform::RegAccess::read, view);
  // A key that is missing or cannot be read counts as no entries, like the script's test of
  // $values.
  if (!key) return 0;
  auto values = key->values();
  if (!values) return 0;
  std::uint64_t count = 0;
  // The length test guards the two index reads. "psTool" is left out, while "Parsec" and a
  // one-letter "P" are counted.
  for (const auto& value : *values)  // -notlike 'PS*', which ignores letter case
    if (!(value.name.size() >= 2 && lower(value.name[0]) == 'p' && lower(value.name[1]) == 's')) ++count;
  return count;
}

// Windows finds "Startup" whatever its letter case (the common folder is "StartUp"); the
// machine root's files are case-sensitive, so every spelling of it is looked at.
std::uint64_t startup_files(const char* variable) {
  auto base = platform::get_env(variable);
  if (!base) return 0;
  const std::string programs = *base + PROGRAMS_FOLDER;
  auto folders = platform::list_directory(programs);
  if (!folders) return 0;
  std::uint64_t count = 0;
  // Matching folders add up: "Startup" with two files beside "StartUp" with one gives 3. One that
  // cannot be listed is passed over.
  for (const auto& folder : *folders) {
    if (!folder.is_directory || !iequals(folder.name, "Startup")) continue;
    auto entries = platform::list_directory(programs + "\\" + folder.name);
    if (!entries) continue;
    for (const auto& entry : *entries)
      if (!entry.is_directory && !iequals(entry.name, "desktop.ini")) ++count;
  }
  return count;
}

Json measurement(const platform::MachineSettings& settings) {
  Json out = Json::object();
  auto memory = platform::memory_status();
  // Bytes are cut to whole KiB first, the unit the script's memory figures use, and 1048576 KiB
  // make one GiB: 17179869184 bytes are 16777216 KiB, reported as 16. A failed query reports 0.
  double total_kib = memory ? static_cast<double>(memory->total / 1024) : 0;
  double used_kib = memory ? static_cast<double>((memory->total - memory->available) / 1024) : 0;
  out["ramUsedGb"] = round_to(used_kib / 1048576, 2);
  out["ramTotalGb"] = round_to(total_kib / 1048576, 1);
  out["processes"] = platform::process_count().value_or(0);
  std::uint64_t running = 0;
  for (const auto& service : list_services()) running += service.running ? 1 : 0;
  out["services"] = running;
  // The three Run keys are the script's, in its order: machine, user, then the machine's 32-bit
  // view. The same name in two of them counts twice.
  out["startup"] = run_values(platform::RegRoot::local_machine, platform::RegView::bits64) +
                   run_values(platform::RegRoot::current_user, platform::RegView::bits64) +
                   run_values(platform::RegRoot::local_machine, platform::RegView::bits32) + startup_files("APPDATA") +
                   startup_files("ProgramData");
  // Blocks for five pauses of measure_pause_ms. The value is the mean busy percentage, matching
  // the script's average of PercentProcessorTime.
  out["cpuIdle"] = round_to(mean_busy_percent(static_cast<int>(settings.measure_pause_ms)), 1);
  // Without a boot time the key is still present and holds null, as $bootMs does when no event is
  // found.
  out["bootMs"] = settings.boot_time_ms ? Json(*settings.boot_time_ms) : Json();
  return out;
}

}  // namespace

std::optional<int> measure_system(std::string_view script) {
  // nullopt says the text is not this script; a single differing byte is enough.
  if (script != SCRIPT) return std::nullopt;
  auto settings = platform::machine_settings();
  // A reference into the settings, so settings must stay alive as long as mode is used.
  const std::string& mode = settings->measure_output;
  // Returns before measuring: no output, not even a line break, and no sampling delay.
  if (mode == "empty") return 0;
  std::string text;
  // The warnings go to standard output ahead of the JSON, so a reader meets two other lines first.
  if (mode == "warnings") text += "WARNING: Get-WinEvent: No events were found.\r\nWARNING: 1 counter skipped.\r\n";
  // Only the chosen branch runs, so "notJson" also avoids the sampling delay.
  text += mode == "notJson" ? std::string("Get-CimInstance : Access is denied.") : quorvant::core::to_compact(measurement(*settings));
  text += "\r\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace winsim
