/*
 * Keeps the scheduled tasks as an array in one JSON document that starts out with a fixed list of
 * enabled tasks. Reads turn the whole array into task values and search those; changes find the
 * entry inside an update callback and edit the JSON in place. Both sides compare paths in the same
 * normalized form, so a task is found however its path was written, while the stored spelling
 * stays as it was.
 */
#include "machine/scheduled_tasks.h"

#include <functional>

#include "core/text.h"
#include "platform/winsim/machine_document.h"
#include "platform/name_fold.h"

namespace winsim {

using namespace quorvant::platform;
using quorvant::Json;
namespace core = quorvant::core;

namespace {

constexpr std::string_view DOCUMENT = "tasks.json";

constexpr const char* DEFAULT_TASKS[] = {
    "\\Microsoft\\Windows\\Application Experience\\Microsoft Compatibility Appraiser",
    "\\Microsoft\\Windows\\Application Experience\\PcaPatchDbTask",
    "\\Microsoft\\Windows\\Application Experience\\ProgramDataUpdater",
    "\\Microsoft\\Windows\\Application Experience\\StartupAppTask",
    "\\Microsoft\\Windows\\Autochk\\Proxy",
    "\\Microsoft\\Windows\\CloudExperienceHost\\CreateObjectTask",
    "\\Microsoft\\Windows\\Customer Experience Improvement Program\\Consolidator",
    "\\Microsoft\\Windows\\Customer Experience Improvement Program\\UsbCeip",
    "\\Microsoft\\Windows\\Defrag\\ScheduledDefrag",
    "\\Microsoft\\Windows\\Device Information\\Device",
    "\\Microsoft\\Windows\\Device Information\\Device User",
    "\\Microsoft\\Windows\\DiskDiagnostic\\Microsoft-Windows-DiskDiagnosticDataCollector",
    "\\Microsoft\\Windows\\DiskFootprint\\Diagnostics",
    "\\Microsoft\\Windows\\Feedback\\Siuf\\DmClient",
    "\\Microsoft\\Windows\\Feedback\\Siuf\\DmClientOnScenarioDownload",
    "\\Microsoft\\Windows\\Maintenance\\WinSAT",
    "\\Microsoft\\Windows\\Maps\\MapsToastTask",
    "\\Microsoft\\Windows\\Maps\\MapsUpdateTask",
    "\\Microsoft\\Windows\\NetTrace\\GatherNetworkInfo",
    "\\Microsoft\\Windows\\PI\\Sqm-Tasks",
    "\\Microsoft\\Windows\\Power Efficiency Diagnostics\\AnalyzeSystem",
    "\\Microsoft\\Windows\\Shell\\FamilySafetyMonitor",
    "\\Microsoft\\Windows\\Shell\\FamilySafetyRefreshTask",
    "\\Microsoft\\Windows\\UpdateOrchestrator\\Schedule Scan",
    "\\Microsoft\\Windows\\Windows Error Reporting\\QueueReporting",
    "\\Microsoft\\Windows\\WindowsUpdate\\Scheduled Start",
    "\\Microsoft\\XblGameSave\\XblGameSaveTask",
    "\\MicrosoftEdgeUpdateTaskMachineCore",
    "\\MicrosoftEdgeUpdateTaskMachineUA",
};

// The fresh entries have no "actions" field, so tasks_of returns them with an empty action list
// until put_scheduled_task writes one.
Json initial_tasks() {
  Json tasks = Json::array();
  for (const char* path : DEFAULT_TASKS) tasks.push_back({{"path", path}, {"enabled", true}});
  return Json{{"tasks", tasks}};
}

// Gives the form used for comparing only, never for storing: "Microsoft\X" first becomes
// "\Microsoft\X", then its case is folded. Both sides of a comparison must pass through here, or a
// missing backslash or other case would hide a match.
std::string normalized(std::string_view path) {
  std::string p(path);
  if (!p.starts_with('\\')) p.insert(0, 1, '\\');
  return quorvant::platform::fold_name(p);
}

std::vector<ScheduledTask> tasks_of(const Json& doc) {
  std::vector<ScheduledTask> out;
  if (!doc.contains("tasks") || !doc["tasks"].is_array()) return out;
  for (const auto& t : doc["tasks"]) {
    // An entry without a text path cannot be looked up, so it is left out of the list but stays in
    // the document.
    if (!t.is_object() || !t.contains("path") || !t["path"].is_string()) continue;
    // Only a stored false disables a task; a missing "enabled" counts as enabled.
    ScheduledTask task{t["path"].get<std::string>(), !t.contains("enabled") || t["enabled"] != false, {}};
    if (t.contains("actions") && t["actions"].is_array())
      for (const auto& a : t["actions"])
        if (a.is_object())
          task.actions.push_back({a.value("execute", std::string()), a.value("arguments", std::string())});
    out.push_back(std::move(task));
  }
  return out;
}

// Runs `edit` on the stored task matching `path`; false when there is none.
bool edit_task(std::string_view path, const std::function<void(Json& tasks, size_t index)>& edit) {
  bool found = false;
  std::string wanted = normalized(path);
  (void)update_machine_document(DOCUMENT, initial_tasks, [&](Json& doc) {
    // A missing or malformed list is replaced by an empty one, so the loop below can rely on an
    // array; nothing matches then and the result is false.
    if (!doc["tasks"].is_array()) doc["tasks"] = Json::array();
    Json& tasks = doc["tasks"];
    for (size_t i = 0; i < tasks.size(); ++i) {
      if (tasks[i].contains("path") && tasks[i]["path"].is_string() &&
          normalized(tasks[i]["path"].get<std::string>()) == wanted) {
        found = true;
        // The edit may erase the element at this index, so the loop must end here: going on would
        // use shifted indexes. Only the first match is edited.
        edit(tasks, i);
        return;
      }
    }
  });
  return found;
}

// Writes the field names that tasks_of reads back; the two must change together.
Json actions_json(const ScheduledTask& task) {
  Json out = Json::array();
  for (const TaskAction& a : task.actions) out.push_back({{"execute", a.execute}, {"arguments", a.arguments}});
  return out;
}

}  // namespace

std::vector<ScheduledTask> scheduled_tasks() { return tasks_of(read_machine_document(DOCUMENT, initial_tasks)); }

std::optional<ScheduledTask> find_scheduled_task(std::string_view path) {
  std::string wanted = normalized(path);
  for (auto& t : scheduled_tasks())
    if (normalized(t.path) == wanted) return t;
  return std::nullopt;
}

// Looks for the task by normalized path. On a match only the state and the actions are
// overwritten, so the path keeps its first spelling; otherwise the task is appended with its path
// exactly as given, even without a leading backslash.
void put_scheduled_task(const ScheduledTask& task) {
  std::string wanted = normalized(task.path);
  (void)update_machine_document(DOCUMENT, initial_tasks, [&](Json& doc) {
    if (!doc["tasks"].is_array()) doc["tasks"] = Json::array();
    for (auto& t : doc["tasks"]) {
      if (t.contains("path") && t["path"].is_string() && normalized(t["path"].get<std::string>()) == wanted) {
        t["enabled"] = task.enabled;
        t["actions"] = actions_json(task);
        return;
      }
    }
    doc["tasks"].push_back({{"path", task.path}, {"enabled", task.enabled}, {"actions", actions_json(task)}});
  });
}

bool set_scheduled_task_enabled(std::string_view path, bool enabled) {
  return edit_task(path, [&](Json& tasks, size_t i) { tasks[i]["enabled"] = enabled; });
}

bool delete_scheduled_task(std::string_view path) {
  return edit_task(path, [](Json& tasks, size_t i) { tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(i)); });
}

}  // namespace winsim
