// Get-ScheduledTask's view of the stand-in's Task Scheduler (platform/winsim/scheduled_tasks.h).
#include "platform/winsim/scheduled_tasks.h"
#include "system_stores.h"

namespace winsim {

std::vector<std::pair<std::string, std::string>> scheduled_task_states() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& task : quorvant::platform::scheduled_tasks())
    out.emplace_back(task.path, task.enabled ? "Ready" : "Disabled");
  return out;
}

}  // namespace winsim
