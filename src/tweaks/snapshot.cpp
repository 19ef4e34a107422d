/*
 * Finds out which scheduled tasks, app packages, optional features and capabilities Windows
 * reports, by running one PowerShell script and parsing the JSON it prints. Kind words picked from
 * the checks go into the script text, the child's output is collected until its pipe ends, and the
 * lists come back in a SystemState. There an absent list means unknown, while a present but empty
 * one means nothing was found. Callers either take a state for a few tweaks or merge it into the
 * shared one under its mutex.
 */
#include "tweaks/snapshot.h"

#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "platform/process.h"
#include "shell/powershell.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::tweaks {
namespace {

// The appx query reports its member only when Get-AppxPackage succeeded: an empty list from a
// failed query would mark every "remove app" tweak as applied.
constexpr std::string_view FIXED_SCRIPT =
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

// [name, state] pairs of a member; other elements are skipped, a non-array gives none.
std::vector<std::pair<std::string, std::string>> pairs_of(const Json& member) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!member.is_array()) return out;
  for (const Json& item : member) {
    // Elements after the second are ignored. Just the name is lower-cased; the state word keeps
    // its case because state_map and the capability test compare it exactly.
    if (item.is_array() && item.size() >= 2 && item[0].is_string() && item[1].is_string())
      out.emplace_back(unicode_lower(item[0].get<std::string>()), item[1].get<std::string>());
  }
  return out;
}

// With disabled_rule, any state other than exactly "Disabled" counts as on, so a task that is
// "Ready" or "Running" gives true. Otherwise the state must begin with on_prefix: "Enabled" and
// "EnablePending" pass "Enable", "Disabled" does not. A repeated name keeps its last state.
std::unordered_map<std::string, bool> state_map(const Json& member, std::string_view on_prefix, bool disabled_rule) {
  std::unordered_map<std::string, bool> out;
  for (auto& [name, state] : pairs_of(member))
    out[name] = disabled_rule ? state != "Disabled" : state.starts_with(on_prefix);
  return out;
}

}  // namespace

std::vector<std::string> snapshot_kinds(const std::vector<Check>& checks) {
  std::vector<std::string> kinds;
  for (const Check& check : checks) {
    std::string_view op = check_op(check);
    for (std::string_view kind : SNAPSHOT_KINDS)
      if (op == kind) kinds.emplace_back(op);
  }
  // std::unique drops only neighbouring repeats, so the sort must come first: task, appx, task
  // becomes appx, task.
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return kinds;
}

// Kinds are placed between single quotes without escaping, so a kind must not contain a quote; the
// fixed words from snapshot_kinds meet this.
std::string snapshot_script(const std::vector<std::string>& kinds) {
  std::string text = "$k = @(";
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (i) text += ',';
    text += "'" + kinds[i] + "'";
  }
  text += "); ";
  text += FIXED_SCRIPT;
  return text;
}

SystemState parse_system_state(std::string_view output) {
  std::string text = core::trim_unicode(core::decode_utf8_lossy(output));
  // A byte-order mark can precede the output when the console encoding is UTF-8, and it is not
  // valid at the start of strict JSON.
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  std::string_view body = text;
  while (body.starts_with(BOM)) body.remove_prefix(BOM.size());
  auto parsed = core::parse_json_strict(body, "snapshot", {core::DuplicateKeys::keep_last});
  SystemState state;
  if (!parsed || !parsed->is_object()) return state;
  const Json& o = *parsed;
  if (o.contains("task")) state.tasks = state_map(o["task"], "", true);
  if (o.contains("appx") && o["appx"].is_array()) {
    // Makes the list present before any name is added, so an empty array means "no packages"
    // rather than "unknown".
    state.appx.emplace();
    for (const Json& name : o["appx"])
      if (name.is_string()) state.appx->insert(unicode_lower(name.get<std::string>()));
  }
  if (o.contains("feature")) state.features = state_map(o["feature"], "Enable", false);
  if (o.contains("cap")) {
    // Kept as a list of pairs in the order received, not as a map. "Installed" and
    // "InstallPending" both count as installed, "NotPresent" does not.
    state.capabilities.emplace();
    for (auto& [name, st] : pairs_of(o["cap"])) state.capabilities->emplace_back(name, st.starts_with("Install"));
  }
  return state;
}

SystemState query_system_state(const std::vector<std::string>& kinds) {
  if (kinds.empty()) return {};
  platform::ChildCommand command = shell::powershell_command_without_prefix(snapshot_script(kinds));
  command.options.out = platform::Stdio::pipe;
  auto proc = platform::spawn(command);
  if (!proc) return {};
  std::string output;
  char buffer[65536];
  // The pipe is drained before the wait: a child that fills the pipe blocks on writing, and
  // waiting for it first would then hang. A read error ends the loop like the end of output, and
  // JSON cut off that way fails to parse, which gives absent lists.
  for (;;) {
    auto n = proc->stdout_pipe().read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    output.append(buffer, *n);
  }
  // The exit code is not consulted; the text alone decides which lists are present.
  proc->wait();
  return parse_system_state(output);
}

// The pointers are dereferenced untested, so each must point to a live tweak for the length of the
// call.
SystemState snapshot_for_tweaks(const std::vector<const Tweak*>& tweaks) {
  std::vector<Check> checks;
  for (const Tweak* tweak : tweaks) checks.insert(checks.end(), tweak->checks.begin(), tweak->checks.end());
  // query_system_state starts no process for an empty list of kinds.
  return query_system_state(snapshot_kinds(checks));
}

// A list is replaced whole, so names missing from the fresh one disappear and a present but empty
// list clears the held one. No lock is taken here; for shared state the caller must hold its
// mutex.
void merge_system_state(SystemState& held, SystemState fresh) {
  if (fresh.tasks) held.tasks = std::move(fresh.tasks);
  if (fresh.appx) held.appx = std::move(fresh.appx);
  if (fresh.features) held.features = std::move(fresh.features);
  if (fresh.capabilities) held.capabilities = std::move(fresh.capabilities);
}

Json refresh_snapshot(AppState& state) {
  std::vector<Check> checks;
  {
    // The checks are copied so that the query can work on them after this block releases the lock.
    std::lock_guard lock(state.tweaks.mutex);
    for (const auto& [id, tweak] : state.tweaks.value) checks.insert(checks.end(), tweak.checks.begin(), tweak.checks.end());
  }
  SystemState fresh = query_system_state(snapshot_kinds(checks));
  {
    // The two mutexes are held one after the other, never together. After a failed query every
    // fresh list is absent, so the merge keeps the earlier data.
    std::lock_guard lock(state.snapshot->mutex);
    merge_system_state(state.snapshot->value, std::move(fresh));
  }
  return nullptr;
}

}  // namespace quorvant::tweaks
