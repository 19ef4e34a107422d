// Get-ScheduledTask's view of the stand-in's Task Scheduler (machine/scheduled_tasks.h).
#include "machine/scheduled_tasks.h"
#include "system_stores.h"

namespace winsim {

std::vector<std::pair<std::string, std::string>> scheduled_task_states() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& task : winsim::scheduled_tasks())
    out.emplace_back(task.path, task.enabled ? "Ready" : "Disabled");
  return out;
}

}  // namespace winsim
