// taskkill.exe /T /F /PID n: ends a process and its descendants.
#include <cstdio>
#include <string>

#include "core/text.h"
#include "platform/process.h"
#include "tool.h"

namespace winsim {

int run_taskkill(const Invocation& call) {
  int pid = -1;
  for (size_t i = 1; i < call.args.size(); ++i) {
    std::string a = quorvant::core::ascii_lower(call.args[i]);
    if (a == "/pid" && i + 1 < call.args.size()) {
      try {
        pid = std::stoi(call.args[++i]);
      } catch (...) {
        pid = -1;
      }
    }
  }
  if (pid <= 0) {
    std::fprintf(stderr, "ERROR: Invalid syntax.\n");
    return 1;
  }
  if (!quorvant::platform::kill_process_tree(pid)) {
    std::fprintf(stderr, "ERROR: The process \"%d\" not found.\n", pid);
    return 128;
  }
  std::fprintf(stdout, "SUCCESS: The process with PID %d (child process of PID 0) has been terminated.\n", pid);
  return 0;
}

}  // namespace winsim
