// The shell's commands, registered once per test process whichever test file asks first.
#pragma once

#include "shell/commands.h"

namespace quorvant::testing {

inline void register_shell_commands_once() {
  static bool registered = [] {
    shell::register_shell_commands();
    return true;
  }();
  (void)registered;
}

}  // namespace quorvant::testing
