// The perf commands registered once per test program, whichever fixture asks first, so that the
// program also runs whole.
#pragma once

#include <mutex>

#include "perf/commands.h"

namespace quorvant::perf {

inline void register_perf_commands_once() {
  static std::once_flag registered;
  std::call_once(registered, register_perf_commands);
}

}  // namespace quorvant::perf
