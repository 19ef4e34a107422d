// The system-state snapshot query: answers the requested kinds from the machine root's stores of
// scheduled tasks, app packages, optional features and capabilities.
#include <cstdio>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/machine.h"
#include "platform/machine_settings.h"
#include "powershell_scripts.h"
#include "system_stores.h"

namespace winsim {
namespace {

// The text after "$k = @(...); ", byte for byte as the program sends it.
constexpr std::string_view SCRIPT =
    "\n"
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    "[Console]::OutputEncoding = [Text.Encoding]::UTF8\n"
    "$o = @{}\n"
    "if ($k -contains 'task') { $o.task = @(Get-ScheduledTask | ForEach-Object { ,@(($_.TaskPath + $_.TaskName), "
    "[string]$_.State) }) }\n"
    "if ($k -contains 'appx') {\n"
    "  # только пакеты текущего пользователя: после удаления приложение может ещё числиться\n"
    "  # у служебных профилей или как подготовленное, а у пользователя его уже нет\n"
    "  try { $o.appx = @(Get-AppxPackage -ErrorAction Stop | ForEach-Object { $_.Name } | Sort-Object -Unique) } "
    "catch { }\n"
    "}\n"
    "if ($k -contains 'feature') { $f = @(Get-WindowsOptionalFeature -Online); if ($f.Count) { $o.feature = @($f | "
    "ForEach-Object { ,@($_.FeatureName, [string]$_.State) }) } }\n"
    "if ($k -contains 'cap') { $c = @(Get-WindowsCapability -Online); if ($c.Count) { $o.cap = @($c | "
    "ForEach-Object { ,@($_.Name, [string]$_.State) }) } }\n"
    "$o | ConvertTo-Json -Depth 4 -Compress\n";

// "$k = @('appx','task'); " -> {"appx","task"}
std::optional<std::vector<std::string>> read_kinds(std::string_view& script) {
  // For "$k = @('task'); " the head takes 7 characters and "); " is found at 13, so the list is
  // the 6 characters "'task'" and all 16 are cut from the script at the end.
  constexpr std::string_view head = "$k = @(";
  if (!script.starts_with(head)) return std::nullopt;
  size_t end = script.find("); ");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view list = script.substr(head.size(), end - head.size());
  std::vector<std::string> kinds;
  // Each turn takes one quoted kind and the comma after it. An empty list gives no kinds, which is
  // still a valid request.
  while (!list.empty()) {
    if (list.front() != '\'') return std::nullopt;
    size_t close = list.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    kinds.emplace_back(list.substr(1, close - 1));
    list.remove_prefix(close + 1);
    if (!list.empty()) {
      if (list.front() != ',') return std::nullopt;
      list.remove_prefix(1);
    }
  }
  // The caller's view moves past the list, leaving the part to compare with SCRIPT. A failed parse
  // leaves the view as it was.
  script.remove_prefix(end + 3);
  return kinds;
}

bool wants(const std::vector<std::string>& kinds, std::string_view kind) {
  for (const auto& k : kinds)
    if (k == kind) return true;
  return false;
}

// Makes each item a two-element array, as ",@(name, state)" does in the script. The result starts
// as an array, so no items give [] and not null.
quorvant::Json pairs(const std::vector<std::pair<std::string, std::string>>& items) {
  quorvant::Json out = quorvant::Json::array();
  for (const auto& [name, state] : items) out.push_back({name, state});
  return out;
}

}  // namespace

// Returns nothing for a script of another shape, before any output is written. Otherwise it builds
// the answer by kind, damages it if the machine settings ask for that, and prints it.
std::optional<int> system_state_snapshot(std::string_view script) {
  auto kinds = read_kinds(script);
  if (!kinds || script != SCRIPT) return std::nullopt;

  std::string fault = quorvant::platform::machine_settings()->snapshot_fault;
  bool elevated = quorvant::platform::process_elevated();

  quorvant::Json o = quorvant::Json::object();
  // Tasks are given even when the list is empty, while features and capabilities leave their key
  // out then, as the script's Count tests do. A failing appx query leaves its key out too, as the
  // script's empty catch does.
  if (wants(*kinds, "task")) o["task"] = pairs(scheduled_task_states());
  if (wants(*kinds, "appx") && fault != "appxFails") o["appx"] = app_package_names();
  // Listing features and capabilities needs administrator rights; without them nothing comes back.
  if (wants(*kinds, "feature") && elevated) {
    auto features = optional_feature_states();
    if (!features.empty()) o["feature"] = pairs(features);
  }
  if (wants(*kinds, "cap") && elevated) {
    auto caps = capability_states();
    if (!caps.empty()) o["cap"] = pairs(caps);
  }

  std::string text = quorvant::core::to_compact(o);
  // The setting holds one text, so at most one of these three changes applies. For an empty answer
  // "{}", "truncated" keeps 2 / 2 = 1 character, "{".
  if (fault == "bom") text = "\xEF\xBB\xBF  " + text + "  \r\n";
  if (fault == "truncated") text = text.substr(0, text.size() / 2);
  if (fault == "garbage") text = "ConvertTo-Json : The input object cannot be bound.";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputs("\r\n", stdout);
  // Damaged output also ends with exit code 0, so a caller can notice it only by reading the text.
  return 0;
}

}  // namespace winsim
