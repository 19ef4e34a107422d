// The tweak engine's commands, registered once per test process whichever test asks first.
#pragma once

#include "tweaks/commands.h"

namespace quorvant::testing {

inline void register_tweaks_commands_once() {
  static bool registered = [] {
    tweaks::register_tweaks_commands();
    return true;
  }();
  (void)registered;
}

}  // namespace quorvant::testing
