#include "app/all_commands.h"

#include <mutex>

namespace quorvant::app {

void register_all_commands() {
  static std::once_flag once;
  std::call_once(once, [] {
    // One line per subsystem: <subsystem>::register_<subsystem>_commands();
  });
}

}  // namespace quorvant::app
