/*
 * Answers the scheduled task query with an empty list, whatever the machine holds.
 */
#include "system_stores.h"

namespace winsim {
std::vector<std::pair<std::string, std::string>> scheduled_task_states() { return {}; }
}  // namespace winsim
