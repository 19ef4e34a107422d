#include "perf/measure.h"

#include "core/json.h"
#include "core/try.h"
#include "shell/powershell.h"

namespace quorvant::perf {
namespace {

// Five steps: the memory figures, five processor samples 900 ms apart (the pause also after the
// last), the auto-start entries, the newest boot-performance event, and the ordered table as one
// JSON line. Missing keys, folders or events count 0 or give null: errors are silenced.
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

// Nesting deeper than this is not an answer of the script.
constexpr std::size_t MAX_DEPTH = 16;

}  // namespace

std::expected<Json, std::string> parse_measure_output(std::string_view output) {
  std::size_t start = output.rfind('\n');
  std::string_view last = start == std::string_view::npos ? output : output.substr(start + 1);
  if (last.ends_with('\r')) last.remove_suffix(1);
  core::JsonReadOptions options;
  options.max_depth = MAX_DEPTH;
  auto value = core::parse_json_strict(last, "", options);
  if (!value) return std::unexpected("замер не удался: " + value.error());
  return value;
}

std::expected<Json, std::string> measure_system_body() {
  return parse_measure_output(TRY(shell::run_powershell_script(SCRIPT)));
}

}  // namespace quorvant::perf
