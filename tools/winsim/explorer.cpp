// explorer.exe: without arguments it starts the shell (when the session lets a direct start
// work) and returns at once; with arguments it would open a window, which the call log records.
#include "platform/winsim/explorer_session.h"
#include "tool.h"

namespace winsim {

int run_explorer(const Invocation& call) {
  if (call.args.size() <= 1 && quorvant::platform::explorer_session().direct_starts)
    quorvant::platform::start_explorer();
  return 0;
}

}  // namespace winsim
