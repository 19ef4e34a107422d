// shutdown.exe /r|/s /t <seconds>, /a: records the pending shutdown in shutdown.json of the
// machine root instead of ending anything.
#include <string>

#include "platform/machine.h"
#include "platform/winsim/machine_document.h"
#include "tool.h"

namespace winsim {

// The last of /r, /s and /a wins, and the delay stays at 30 seconds unless /t is given. The action
// keeps the case it was typed in, so later tests compare both cases.
int run_shutdown(const Invocation& call) {
  std::string action;
  int seconds = 30;
  for (size_t i = 1; i < call.args.size(); ++i) {
    const std::string& a = call.args[i];
    if (is_switch(a, "r") || is_switch(a, "s") || is_switch(a, "a")) {
      action = a.substr(1);
    } else if (is_switch(a, "t") && i + 1 < call.args.size()) {
      try {
        // stoi throws for text that does not start with a number and for one too large for int;
        // both end in code 87.
        seconds = std::stoi(call.args[++i]);
      } catch (...) {
        err("The parameter is incorrect.(87)\r\n");
        return 87;
      }
    } else if (!is_switch(a, "f")) {
      err("The parameter is incorrect.(87)\r\n");
      return 87;
    }
  }
  if (action.empty()) {
    err("Usage: shutdown [/i | /l | /s | /sg | /r | /g | /a | /p | /h | /e | /o] [/hybrid] [/soft] [/fw] [/f]\r\n");
    return 0;
  }
  if (!quorvant::platform::process_elevated()) {
    err("Access is denied.(5)\r\n");
    return 5;
  }
  auto initial = [] { return quorvant::Json{{"pending", nullptr}}; };
  bool aborted = false, had_pending = false;
  (void)quorvant::platform::update_machine_document("shutdown.json", initial, [&](quorvant::Json& doc) {
    // Must be read before the branches below overwrite the entry, because the result of an abort
    // depends on what was pending earlier.
    had_pending = !doc["pending"].is_null();
    if (action == "a" || action == "A") {
      aborted = true;
      doc["pending"] = nullptr;
    } else {
      doc["pending"] = {{"restart", action == "r" || action == "R"}, {"seconds", seconds}};
    }
  });
  // An abort with nothing pending has merely written null over null, and is reported with 1116.
  if (aborted && !had_pending) {
    err("Unable to abort the system shutdown because no shutdown was in progress.(1116)\r\n");
    return 1116;
  }
  return 0;
}

}  // namespace winsim
