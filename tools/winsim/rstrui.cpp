// rstrui.exe: the restore wizard opens a window of its own; the call log is its only trace.
#include "tool.h"

namespace winsim {

int run_rstrui(const Invocation&) { return 0; }

}  // namespace winsim
