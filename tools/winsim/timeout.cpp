// timeout.exe /t <seconds>: waits for a key in a console window. A hidden run has no console
// (its input is redirected), where the real tool stops at once with an error; in the virtual
// console of an interactive run it returns as if a key had been pressed.
#include <cstdlib>

#include "tool.h"

namespace winsim {

int run_timeout(const Invocation&) {
  if (const char* console = std::getenv("QUORVANT_CONSOLE"); console && *console) {
    out("\r\nWaiting for 0 seconds, press a key to continue ...\r\n");
    return 0;
  }
  err("ERROR: Input redirection is not supported, exiting the process immediately.\r\n");
  return 1;
}

}  // namespace winsim
