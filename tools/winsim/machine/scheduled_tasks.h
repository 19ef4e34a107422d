// The stand-in's Task Scheduler: every task's full path (folder path and name, from "\") and
// whether it is enabled, kept in tasks.json of the machine root. A fresh machine has the tasks
// a Windows 11 PC ships with that tweaks commonly switch off.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winsim {

// One "Execute" action of a task: the program and its arguments.
struct TaskAction {
  std::string execute;
  std::string arguments;
};

struct ScheduledTask {
  std::string path;  // "\Microsoft\Windows\Autochk\Proxy"
  bool enabled = true;
  std::vector<TaskAction> actions;
};

// Every task, in the order stored.
std::vector<ScheduledTask> scheduled_tasks();

// The task whose path equals `path` ignoring case; a path without its leading "\" matches too.
std::optional<ScheduledTask> find_scheduled_task(std::string_view path);

// Adds the task, or replaces the state and actions of the one with the same path.
void put_scheduled_task(const ScheduledTask& task);

// Enables or disables an existing task; false when there is none.
bool set_scheduled_task_enabled(std::string_view path, bool enabled);

// Removes the task; false when there is none.
bool delete_scheduled_task(std::string_view path);

}  // namespace winsim
